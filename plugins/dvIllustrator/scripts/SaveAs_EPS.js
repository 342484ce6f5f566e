// Saves the document as Illustrator EPS.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".eps";
        var theOptions = new EPSSaveOptions();
        $doc.saveAs(File($outfile), theOptions);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

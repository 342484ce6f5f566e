// Saves the document as an Illustrator document.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".ai";
        var theOptions = new IllustratorSaveOptions();
        $doc.saveAs(File($outfile), theOptions);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

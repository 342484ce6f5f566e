// Saves the document as PNG.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".png";
        var theOptions = new PNGSaveOptions();
        $doc.saveAs(File($outfile), theOptions, true, Extension.LOWERCASE);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

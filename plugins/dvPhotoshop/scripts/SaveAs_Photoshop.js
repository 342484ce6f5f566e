// Saves the document as a Photoshop document.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".psd";
        var theOptions = new PhotoshopSaveOptions();
        theOptions.layers = true;
        $doc.saveAs(File($outfile), theOptions, true, Extension.LOWERCASE);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

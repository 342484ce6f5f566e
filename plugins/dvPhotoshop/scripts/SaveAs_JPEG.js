// Saves the document as JPEG in the quality $arg1 (Low, Medium, High, Maximum).
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".jpg";
        var theOptions = new JPEGSaveOptions();
        var theQualities = { "Low": 3, "Medium": 5, "High": 8, "Maximum": 12 };
        theOptions.quality = theQualities[$arg1] != undefined ? theQualities[$arg1] : 5;
        $doc.saveAs(File($outfile), theOptions, true, Extension.LOWERCASE);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

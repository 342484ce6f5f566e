// Saves the document as Photoshop EPS with the preview $arg1.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".eps";
        var theOptions = new EPSSaveOptions();
        if ($arg1 == "None")
            theOptions.preview = Preview.NONE;
        else if ($arg1 == "TIFF (1 bit/pixel)")
            theOptions.preview = Preview.MONOCHROMETIFF;
        else
            theOptions.preview = Preview.EIGHTBITTIFF;
        $doc.saveAs(File($outfile), theOptions, true, Extension.LOWERCASE);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

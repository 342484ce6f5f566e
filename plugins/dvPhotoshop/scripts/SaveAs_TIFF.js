// Saves the document as TIFF with the compression $arg1 (JPEG, None, LZW, ZIP).
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".tif";
        var theOptions = new TiffSaveOptions();
        if ($arg1 == "JPEG")
            theOptions.imageCompression = TIFFEncoding.JPEG;
        else if ($arg1 == "LZW")
            theOptions.imageCompression = TIFFEncoding.TIFFLZW;
        else if ($arg1 == "ZIP")
            theOptions.imageCompression = TIFFEncoding.TIFFZIP;
        else
            theOptions.imageCompression = TIFFEncoding.NONE;
        $doc.saveAs(File($outfile), theOptions, true, Extension.LOWERCASE);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

// Saves the document as Photoshop Raw.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".raw";
        var theOptions = new RawSaveOptions();
        $doc.saveAs(File($outfile), theOptions, true, Extension.LOWERCASE);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

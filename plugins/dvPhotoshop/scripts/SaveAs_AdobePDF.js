// Saves the document as PDF with the preset $pdf_preset.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".pdf";
        var theOptions = new PDFSaveOptions();
        theOptions.presetFile = $pdf_preset;
        $doc.saveAs(File($outfile), theOptions, true, Extension.LOWERCASE);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

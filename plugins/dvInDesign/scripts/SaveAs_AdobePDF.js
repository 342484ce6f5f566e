// Exports the document as PDF with the preset $pdf_preset.
if ($error == null && $doc != null) {
    try {
        var thePreset = app.pdfExportPresets.itemByName($pdf_preset);
        if (!thePreset.isValid)
            throw new Error("Adobe PDF preset '" + $pdf_preset + "' was not found");
        $outfile = $outfolder + "/" + $filename + ".pdf";
        $doc.exportFile(ExportFormat.PDF_TYPE, File($outfile), false, thePreset);
        $doc.close(SaveOptions.NO);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.NO);
    }
}

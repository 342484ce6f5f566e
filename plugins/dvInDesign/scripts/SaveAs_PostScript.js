// Prints the document to a PostScript file with the print preset
// $print_preset.
if ($error == null && $doc != null) {
    try {
        var thePreset = app.printerPresets.itemByName($print_preset);
        if (!thePreset.isValid)
            throw new Error("Print preset '" + $print_preset + "' was not found");
        $outfile = $outfolder + "/" + $filename + ".ps";
        $doc.printPreferences.properties = thePreset.properties;
        $doc.printPreferences.printer = Printer.POSTSCRIPT_FILE;
        $doc.printPreferences.printFile = File($outfile);
        $doc.print(false);
        $doc.close(SaveOptions.NO);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.NO);
    }
}

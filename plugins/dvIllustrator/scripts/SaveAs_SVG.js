// Exports the document as SVG.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".svg";
        var theOptions = new ExportOptionsSVG();
        theOptions.compressed = false;
        $doc.exportFile(File($outfile), ExportType.SVG, theOptions);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

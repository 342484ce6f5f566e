// Exports the document as compressed SVG.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".svgz";
        var theOptions = new ExportOptionsSVG();
        theOptions.compressed = true;
        $doc.exportFile(File($outfile), ExportType.SVG, theOptions);
        $doc.close(SaveOptions.DONOTSAVECHANGES);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

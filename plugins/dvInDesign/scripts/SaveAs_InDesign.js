// Saves the document as an InDesign document in the output folder.
if ($error == null && $doc != null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".indd";
        $doc.save(File($outfile));
        $doc.close(SaveOptions.NO);
        $outfiles.push($outfile);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.NO);
    }
}

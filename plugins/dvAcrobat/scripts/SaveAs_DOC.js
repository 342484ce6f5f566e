// Save stage: one "doc" file named after the job in $outfolder.
if ($error == null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".doc";
        $doc.saveAs({cPath: $outfile, cConvID: "com.adobe.acrobat.doc"});
        $outfiles.push($outfile);
    } catch (e) {
        $error = "Unable to save document: " + e;
    }
}

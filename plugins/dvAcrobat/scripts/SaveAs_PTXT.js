// Save stage: one "txt" file named after the job in $outfolder.
if ($error == null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".txt";
        $doc.saveAs({cPath: $outfile, cConvID: "com.adobe.acrobat.plain-text"});
        $outfiles.push($outfile);
    } catch (e) {
        $error = "Unable to save document: " + e;
    }
}

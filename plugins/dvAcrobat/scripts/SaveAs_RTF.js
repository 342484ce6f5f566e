// Save stage: one "rtf" file named after the job in $outfolder.
if ($error == null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".rtf";
        $doc.saveAs({cPath: $outfile, cConvID: "com.adobe.acrobat.rtf"});
        $outfiles.push($outfile);
    } catch (e) {
        $error = "Unable to save document: " + e;
    }
}

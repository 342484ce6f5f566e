// Save stage: one "ps" file named after the job in $outfolder.
if ($error == null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".ps";
        $doc.saveAs({cPath: $outfile, cConvID: "com.adobe.acrobat.ps"});
        $outfiles.push($outfile);
    } catch (e) {
        $error = "Unable to save document: " + e;
    }
}

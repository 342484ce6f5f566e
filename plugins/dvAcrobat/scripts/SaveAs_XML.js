// Save stage: one "xml" file named after the job in $outfolder.
if ($error == null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".xml";
        $doc.saveAs({cPath: $outfile, cConvID: "com.adobe.acrobat.xml-1-00"});
        $outfiles.push($outfile);
    } catch (e) {
        $error = "Unable to save document: " + e;
    }
}

// Save stage: one "htm" file named after the job in $outfolder.
if ($error == null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".htm";
        $doc.saveAs({cPath: $outfile, cConvID: "com.adobe.acrobat.html-3-20"});
        $outfiles.push($outfile);
    } catch (e) {
        $error = "Unable to save document: " + e;
    }
}
// The pictures of the page go to a folder beside it, when there are any.
if ($error == null)
    $outfiles.push($outfolder + "/images");

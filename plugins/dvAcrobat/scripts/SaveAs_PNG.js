// Save stage: one "png" file per page in $outfolder; with several pages,
// or with $make_jobfolder, the files make one job folder named after the
// job.
if ($error == null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".png";
        $doc.saveAs({cPath: $outfile, cConvID: "com.adobe.acrobat.png"});
        var produced = $doc.numPages > 1 ? $doc.numPages : 1;
        if (produced == 1 && !$make_jobfolder) {
            $outfiles.push($outfile);
        } else {
            $jobfolder = $filename;
            for (var i = 1; i <= produced; i++)
                $outfiles.push($outfolder + "/" + $filename + "_Page_" + i + ".png");
        }
    } catch (e) {
        $error = "Unable to save document: " + e;
    }
}

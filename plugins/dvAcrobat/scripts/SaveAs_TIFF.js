// Save stage: one "tif" file per page in $outfolder; with several pages,
// or with $make_jobfolder, the files make one job folder named after the
// job.
if ($error == null) {
    try {
        $outfile = $outfolder + "/" + $filename + ".tif";
        $doc.saveAs({cPath: $outfile, cConvID: "com.adobe.acrobat.tiff"});
        var produced = $doc.numPages > 1 ? $doc.numPages : 1;
        if (produced == 1 && !$make_jobfolder) {
            $outfiles.push($outfile);
        } else {
            $jobfolder = $filename;
            for (var i = 1; i <= produced; i++)
                $outfiles.push($outfolder + "/" + $filename + "_Page_" + i + ".tif");
        }
    } catch (e) {
        $error = "Unable to save document: " + e;
    }
}

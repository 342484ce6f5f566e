// Save stage "Split": $arg1 pages per file; each file is named $arg2 +
// the job's name + $arg3, where "start", "end" and "total" in $arg3 become
// the first and last page of the part and the number of pages.
if ($error == null) {
    try {
        var total = $doc.numPages;
        var step = $arg1 > 0 ? $arg1 : 1;
        for (var start = 0; start < total; start += step) {
            var end = Math.min(start + step, total) - 1;
            var suffix = $arg3.replace("start", start + 1).replace("end", end + 1).replace("total", total);
            var path = $outfolder + "/" + $arg2 + $filename + suffix + ".pdf";
            $doc.extractPages({nStart: start, nEnd: end, cPath: path});
            $outfiles.push(path);
        }
    } catch (e) {
        $error = "Unable to split document: " + e;
    }
}

// Open stage "Merge": $infile is the list of the job folder's PDF files in
// merge order; the first is opened and the others are appended to it.
if ($error == null) {
    try {
        if ($infile.length == 0)
            throw "the job folder holds no PDF file";
        $doc = app.openDoc({cPath: $infile[0]});
        for (var i = 1; i < $infile.length; i++)
            $doc.insertPages({nPage: $doc.numPages - 1, cPath: $infile[i]});
    } catch (e) {
        $error = "Unable to merge documents: " + e;
    }
}

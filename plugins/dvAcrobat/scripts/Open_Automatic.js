// Open stage "Automatic": opens the job's file ($infile), converting
// non-PDF files with Acrobat's own conversion.
if ($error == null) {
    try {
        $doc = app.openDoc({cPath: $infile, bUseConv: true});
    } catch (e) {
        $error = "Unable to open document: " + e;
    }
}

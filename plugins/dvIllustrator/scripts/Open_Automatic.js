// Opens the job's file ($infile); the document line takes it as the active
// document.
if ($error == null) {
    try {
        app.open(File($infile));
    } catch (theError) {
        $error = theError.description;
    }
}

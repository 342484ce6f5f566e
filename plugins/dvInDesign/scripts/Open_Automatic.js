// Opens the job's document ($infile) without dialogs; the document line
// takes it as the application's last document.
if ($error == null) {
    try {
        app.scriptPreferences.userInteractionLevel = UserInteractionLevels.NEVER_INTERACT;
        app.open(File($infile), false);
    } catch (theError) {
        $error = theError.description;
    }
}

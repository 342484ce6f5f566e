// Plays the action $arg1 of the action set $arg2 on the document.
if ($error == null && $doc != null) {
    try {
        app.doAction($arg1, $arg2);
    } catch (theError) {
        $error = theError.description;
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    }
}

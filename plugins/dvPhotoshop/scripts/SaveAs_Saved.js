// The action saved the document itself: it is closed, nothing is listed.
if ($error == null && $doc != null) {
    try {
        $doc.close(SaveOptions.DONOTSAVECHANGES);
    } catch (theError) {
        $error = theError.description;
    }
}

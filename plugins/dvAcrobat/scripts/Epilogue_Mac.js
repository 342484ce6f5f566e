// Closes the document and makes the program's value its result: "ERROR: "
// and the error, or the job folder name (empty for separate files) and the
// output paths, joined by "/::/".
try {
    if ($doc != null)
        $doc.closeDoc(true);
} catch (e) {
}
($error != null) ? "ERROR: " + $error : [$jobfolder].concat($outfiles).join("/::/");

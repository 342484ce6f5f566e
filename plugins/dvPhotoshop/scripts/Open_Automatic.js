// Opens the job's file ($infile); vector files (PDF, EPS, Illustrator) are
// rasterized at $open_resolution pixels per inch.
if ($error == null) {
    try {
        var theFile = File($infile);
        var theType = $extension.toLowerCase();
        if (theType == "pdf" || theType == "ai") {
            var thePdfOptions = new PDFOpenOptions();
            thePdfOptions.resolution = $open_resolution;
            app.open(theFile, thePdfOptions);
        } else if (theType == "eps" || theType == "ps" || theType == "epsf" || theType == "epsp") {
            var theEpsOptions = new EPSOpenOptions();
            theEpsOptions.resolution = $open_resolution;
            app.open(theFile, theEpsOptions);
        } else {
            app.open(theFile);
        }
    } catch (theError) {
        $error = theError.description;
    }
}

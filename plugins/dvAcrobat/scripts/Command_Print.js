// Command stage "Print": prints the open document on $printer with the
// element's print options.
if ($error == null) {
    try {
        var pp = $doc.getPrintParams();
        pp.interactive = pp.constants.interactionLevel.silent;
        pp.printerName = $printer;
        if ($page_handling == "Fit to printer margins")
            pp.pageHandling = pp.constants.handling.fit;
        else if ($page_handling == "Reduce to printer margins")
            pp.pageHandling = pp.constants.handling.shrink;
        else
            pp.pageHandling = pp.constants.handling.none;
        pp.flags = 0;
        if (!$auto_center_rotate)
            pp.flags |= pp.constants.flagValues.suppressCenter | pp.constants.flagValues.suppressRotate;
        if ($apply_overprint)
            pp.flags |= pp.constants.flagValues.applyOverPrint;
        pp.usePrinterCRD = pp.constants.usages.auto;
        $doc.print(pp);
    } catch (e) {
        $error = "Unable to print document: " + e;
    }
}

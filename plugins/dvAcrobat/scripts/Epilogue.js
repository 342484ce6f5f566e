// Ends the function main opened by the header and adds the hidden menu
// item "Dravon" that runs it and writes the results to $resfile as XFDF:
// "Outfolder", "Outfile_0", "Outfile_1", ... and "Error".
    try {
        if ($doc != null)
            $doc.closeDoc(true);
    } catch (e) {
    }
}

function dravonMenuHandler()
{
    try {
        main();
    } catch (e) {
        $error = "" + e;
    }
    var report = app.newDoc();
    var values = [["Outfolder", $jobfolder], ["Error", $error == null ? "" : $error]];
    for (var i = 0; i < $outfiles.length; i++)
        values.push(["Outfile_" + i, $outfiles[i]]);
    for (var j = 0; j < values.length; j++) {
        var field = report.addField(values[j][0], "text", 0, [36, 36 + 20 * j, 72, 144 + 20 * j]);
        field.value = values[j][1];
    }
    report.exportAsXFDF({cPath: $resfile, bAllFields: true});
    report.closeDoc(true);
}

try {
    app.addMenuItem({cName: "Dravon", cParent: "File", nPos: 0, cExec: "dravonMenuHandler();"});
    app.hideMenuItem("Dravon");
} catch (e) {
}


function menuHandler()
{
    var report = app.newDoc();
    var field = report.addField("Output", "text", 0, [36, 36, 72, 144]);
    field.value = main();
    report.exportAsXFDF({cPath: "%resfile%"});
    report.closeDoc(true);
}

try {
    app.addMenuItem({cName: "TellanPDFAO", cParent: "File", nPos: 0, cExec: "menuHandler();"});
    app.hideMenuItem("TellanPDFAO");
} catch (e) {
}

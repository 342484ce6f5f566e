// The names of the application's print presets, separated by commas, or
// "ERROR: " and the message.
var theResult;
try {
    var theNames = new Array();
    for (var i = 0; i < app.printerPresets.length; i++)
        theNames.push(app.printerPresets[i].name);
    theResult = theNames.join(",");
} catch (theError) {
    theResult = "ERROR: " + theError.description;
}
theResult;

// The actions of the application, each as action set name, a backslash and
// action name, separated by commas; or "ERROR: " and the message.
var theResult;
try {
    var theNames = new Array();
    for (var setIndex = 1; ; setIndex++) {
        var theSetRef = new ActionReference();
        theSetRef.putIndex(charIDToTypeID("ASet"), setIndex);
        var theSet;
        try {
            theSet = executeActionGet(theSetRef);
        } catch (noMoreSets) {
            break;
        }
        var theSetName = theSet.getString(charIDToTypeID("Nm  "));
        var theCount = theSet.getInteger(charIDToTypeID("NmbC"));
        for (var actionIndex = 1; actionIndex <= theCount; actionIndex++) {
            var theActionRef = new ActionReference();
            theActionRef.putIndex(charIDToTypeID("Actn"), actionIndex);
            theActionRef.putIndex(charIDToTypeID("ASet"), setIndex);
            var theAction = executeActionGet(theActionRef);
            theNames.push(theSetName + "\\" + theAction.getString(charIDToTypeID("Nm  ")));
        }
    }
    theResult = theNames.join(",");
} catch (theError) {
    theResult = "ERROR: " + theError.description;
}
theResult;

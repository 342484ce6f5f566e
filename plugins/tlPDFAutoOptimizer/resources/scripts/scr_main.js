
function isInList(item, list)
{
    for (var i = 0; i < list.length; i++)
        if (list[i] == item)
            return true;
    return false;
}

function validateParametetrs()
{
    if ($colorSpace != "" && !isInList($colorSpace, pdfAutoOptimizer.getColorSpaceList()))
        $error = "Invalid colorspace '" + $colorSpace + "'";
    else if (!isInList($optimizerSetting, pdfAutoOptimizer.getOptimizerSettingList()))
        $error = "Invalid optimizer setting '" + $optimizerSetting + "'";
    else
        return true;
    console.println("ERROR: " + $error);
    return false;
}

function openDoc()
{
    try {
        $doc = app.openDoc({cPath: $infile, bUseConv: true});
    } catch (e) {
        $error = "Unable to open document: " + e;
        console.println("ERROR: " + $error);
    }
    if ($doc == null) {
        try {
            $doc = app.activeDocs[0];
        } catch (e) {
            $error = "Unable to assign active document: " + e;
            console.println("ERROR: " + $error);
        }
    }
    return $doc != null;
}

function main()
{
    prologue();
    var result = "ERROR: unknown error";
    if (validateParametetrs() && openDoc()) {
        var header = "ERROR while setting blend colorspace: ";
        try {
            if ($colorSpace != "")
                pdfAutoOptimizer.setBlendColorSpace($doc, $colorSpace);
            header = "ERROR during flattening: ";
            if ($optimizationMethod == "Extended Fast")
                pdfAutoOptimizer.optimizeExtended_fast($doc, $optimizerSetting, false);
            else if ($optimizationMethod == "Extended Medium")
                pdfAutoOptimizer.optimizeExtended_medium($doc, $optimizerSetting, false);
            else if ($optimizationMethod == "Extended Best")
                pdfAutoOptimizer.optimizeExtended_best($doc, $optimizerSetting, false);
            else
                pdfAutoOptimizer.optimize($doc, $optimizerSetting, false);
        } catch (e) {
            var last = pdfAutoOptimizer.getLastErrorMessage();
            console.println(header + e);
            console.println("pdfAutoOptimizer last error message:" + last);
            $error = e + " (pdfAutoOptimizer:" + last + ")";
        }
        if ($error == null) {
            console.println("entering saveAs section, error = " + $error);
            try {
                $doc.saveAs($outfile);
                result = $outfile;
            } catch (e) {
                $error = e;
            }
        }
        try {
            $doc.closeDoc({bNoSave: true});
        } catch (e) {
            if ($error == null)
                $error = e;
        }
    }
    if ($error != null)
        result = "ERROR: " + $error;
    return result;
}

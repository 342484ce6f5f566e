// The job's settings, filled in by the plug-in.
function prologue()
{
    $infile = "%infile%";
    $outfile = "%outfile%";
    $colorSpace = "%colorSpace%";
    if ($colorSpace == "unchanged")
        $colorSpace = "";
    $optimizerSetting = "%optimizerSetting%";
    $optimizationMethod = "%optimizationMethod%";
    $doc = null;
    $error = null;
}

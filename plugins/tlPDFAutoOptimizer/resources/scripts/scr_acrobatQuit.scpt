tell application "System Events"
set acrobatRuns to (exists process "Acrobat")
end tell
if acrobatRuns then
tell application "%AcrobatAppName%" to quit
end if
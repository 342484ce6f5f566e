tell application "%AcrobatAppName%"
activate
do script "%theScript%"
end tell
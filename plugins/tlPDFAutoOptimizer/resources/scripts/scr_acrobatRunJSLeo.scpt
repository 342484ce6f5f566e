tell application "%AcrobatAppName%"
activate
repeat while not (exists menu item "TellanPDFAO")
delay 0.5
end repeat
execute menu item "TellanPDFAO"
end tell
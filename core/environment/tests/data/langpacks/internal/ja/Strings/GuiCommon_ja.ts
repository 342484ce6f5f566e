<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Test</name>
    <message>
        <source>shared</source>
        <translation>GuiCommon_ja</translation>
    </message>
    <message>
        <source>guicommon</source>
        <translation>GuiCommon_ja</translation>
    </message>
</context>
</TS>

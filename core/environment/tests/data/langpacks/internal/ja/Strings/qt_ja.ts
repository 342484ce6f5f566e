<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Test</name>
    <message>
        <source>shared</source>
        <translation>qt_ja</translation>
    </message>
    <message>
        <source>qtonly</source>
        <translation>qt_ja</translation>
    </message>
</context>
</TS>

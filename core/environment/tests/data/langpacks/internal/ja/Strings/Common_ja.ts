<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>LangSupport</name>
    <message>
        <source>language</source>
        <translation>日本語</translation>
    </message>
</context>
<context>
    <name>Test</name>
    <message>
        <source>marker</source>
        <translation>Common_ja</translation>
    </message>
    <message>
        <source>shared</source>
        <translation>Common_ja</translation>
    </message>
</context>
</TS>

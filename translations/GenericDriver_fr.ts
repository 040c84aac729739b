<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en">
<context>
    <name>BrailleDriver::BrailleTreatment</name>
    <message>
        <source>Shift...</source>
        <translation>Maj...</translation>
    </message>
    <message>
        <source>Ctrl...</source>
        <translation>Ctrl...</translation>
    </message>
    <message>
        <source>Alt...</source>
        <translation>Alt...</translation>
    </message>
    <message>
        <source>Window...</source>
        <translation>Touche Windows...</translation>
    </message>
    <message>
        <source>Ins...</source>
        <translation>Inser...</translation>
    </message>
    <message>
        <source>Upper case locked...</source>
        <translation>Majuscules verrouillées...</translation>
    </message>
    <message>
        <source>Upper case unlocked...</source>
        <translation>Majuscules déverrouillées...</translation>
    </message>
    <message>
        <source>Braille function on</source>
        <translation>Fonction braille activée</translation>
    </message>
    <message>
        <source>Braille function off</source>
        <translation>Fonction braille désactivée</translation>
    </message>
</context>
</TS>

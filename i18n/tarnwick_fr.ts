<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>LauncherSettings</name>
    <message>
        <source>Unknown game profile.</source>
        <translation>Profil de jeu inconnu.</translation>
    </message>
    <message>
        <source>Channel must be stable or preview.</source>
        <translation>Le canal doit être stable ou preview.</translation>
    </message>
    <message>
        <source>Choose an existing installation directory.</source>
        <translation>Choisissez un dossier d&apos;installation existant.</translation>
    </message>
    <message>
        <source>Language must be English or French.</source>
        <translation>La langue doit être l&apos;anglais ou le français.</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Halvern Launcher</source>
        <translation>Lanceur Halvern</translation>
    </message>
</context>
<context>
    <name>StructuredLogger</name>
    <message>
        <source>Could not create the launcher log directory.</source>
        <translation>Impossible de créer le dossier des journaux du lanceur.</translation>
    </message>
</context>
<context>
    <name>SignatureVerifier</name>
    <message>
        <source>Signed envelope is empty or exceeds its size limit.</source>
        <translation>L&apos;enveloppe signée est vide ou dépasse la taille autorisée.</translation>
    </message>
    <message>
        <source>Signed envelope is not valid JSON.</source>
        <translation>L&apos;enveloppe signée n&apos;est pas un JSON valide.</translation>
    </message>
    <message>
        <source>Signed envelope algorithm or version is not supported.</source>
        <translation>L&apos;algorithme ou la version de l&apos;enveloppe signée n&apos;est pas pris en charge.</translation>
    </message>
    <message>
        <source>Signed envelope key ID is invalid.</source>
        <translation>L&apos;identifiant de clé de l&apos;enveloppe signée est invalide.</translation>
    </message>
    <message>
        <source>Signed envelope uses an unknown key: %1</source>
        <translation>L&apos;enveloppe signée utilise une clé inconnue : %1</translation>
    </message>
    <message>
        <source>Signed envelope payload or signature is malformed.</source>
        <translation>Le contenu ou la signature de l&apos;enveloppe signée est mal formé.</translation>
    </message>
    <message>
        <source>Signed envelope signature is invalid.</source>
        <translation>La signature de l&apos;enveloppe signée est invalide.</translation>
    </message>
    <message>
        <source>Trusted key document is not valid JSON.</source>
        <translation>Le document des clés de confiance n&apos;est pas un JSON valide.</translation>
    </message>
    <message>
        <source>Trusted key document schema is not supported.</source>
        <translation>Le schéma du document des clés de confiance n&apos;est pas pris en charge.</translation>
    </message>
    <message>
        <source>Trusted key entry must be an object.</source>
        <translation>L&apos;entrée de clé de confiance doit être un objet.</translation>
    </message>
    <message>
        <source>Trusted key entry is invalid or duplicated.</source>
        <translation>L&apos;entrée de clé de confiance est invalide ou dupliquée.</translation>
    </message>
</context>
</TS>

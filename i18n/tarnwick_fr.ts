<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>CredentialStore</name>
    <message>
        <source>Remember me could not be enabled on this computer.</source>
        <translation>L’option « Se souvenir de moi » n’a pas pu être activée sur cet ordinateur.</translation>
    </message>
    <message>
        <source>Your sign-in could not be remembered.</source>
        <translation>Votre connexion n’a pas pu être mémorisée.</translation>
    </message>
    <message>
        <source>Your remembered sign-in could not be restored. Please sign in again.</source>
        <translation>Votre connexion mémorisée n’a pas pu être restaurée. Veuillez vous reconnecter.</translation>
    </message>
    <message>
        <source>The account setup could not be remembered. Please try again.</source>
        <translation>La configuration du compte n’a pas pu être mémorisée. Veuillez réessayer.</translation>
    </message>
</context>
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
<context>
    <name>HttpTransport</name>
    <message>
        <source>The launcher request is invalid.</source>
        <translation>La requête du lanceur est invalide.</translation>
    </message>
    <message>
        <source>Launcher backend response exceeded its size limit.</source>
        <translation>La réponse du service du lanceur dépasse la taille autorisée.</translation>
    </message>
    <message>
        <source>Launcher backend request failed: %1</source>
        <translation>Échec de la requête au service du lanceur : %1</translation>
    </message>
</context>
<context>
    <name>ArtifactDownload</name>
    <message>
        <source>Artifact download was cancelled.</source>
        <translation>Le téléchargement de l&apos;artefact a été annulé.</translation>
    </message>
    <message>
        <source>Artifact download redirected outside the allowed URL policy.</source>
        <translation>Le téléchargement de l&apos;artefact a été redirigé vers une URL non autorisée.</translation>
    </message>
    <message>
        <source>Artifact download failed: %1</source>
        <translation>Échec du téléchargement de l’artefact : %1</translation>
    </message>
</context>
<context>
    <name>LauncherApiError</name>
    <message>
        <source>An account already exists for that username or email.</source>
        <translation>Un compte existe déjà pour ce nom d&apos;utilisateur ou cette adresse e-mail.</translation>
    </message>
    <message>
        <source>Your launcher session is invalid or expired. Please sign in again.</source>
        <translation>Votre session du lanceur est invalide ou expirée. Veuillez vous reconnecter.</translation>
    </message>
    <message>
        <source>The authentication service is temporarily unavailable.</source>
        <translation>Le service d&apos;authentification est temporairement indisponible.</translation>
    </message>
    <message>
        <source>This game account is already connected. Wait for the previous session to close, then try again.</source>
        <translation>Ce compte de jeu est déjà connecté. Attendez la fermeture de la session précédente, puis réessayez.</translation>
    </message>
    <message>
        <source>That game username already exists.</source>
        <translation>Ce nom de compte de jeu existe déjà.</translation>
    </message>
    <message>
        <source>The selected game account no longer exists.</source>
        <translation>Le compte de jeu sélectionné n&apos;existe plus.</translation>
    </message>
    <message>
        <source>A secure connection to the launcher service is required.</source>
        <translation>Une connexion sécurisée au service du lanceur est requise.</translation>
    </message>
    <message>
        <source>The launcher service encountered an internal error. Please try again.</source>
        <translation>Le service du lanceur a rencontré une erreur interne. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>Enter a valid username, email address, and password.</source>
        <translation>Saisissez un nom d&apos;utilisateur, une adresse e-mail et un mot de passe valides.</translation>
    </message>
    <message>
        <source>The username or password is incorrect.</source>
        <translation>Le nom d&apos;utilisateur ou le mot de passe est incorrect.</translation>
    </message>
    <message>
        <source>Select a valid Halvern game account.</source>
        <translation>Sélectionnez un compte de jeu Halvern valide.</translation>
    </message>
    <message>
        <source>Your remembered session is invalid or expired. Please sign in again.</source>
        <translation>Votre session mémorisée est invalide ou expirée. Veuillez vous reconnecter.</translation>
    </message>
    <message>
        <source>The reset code is invalid or expired.</source>
        <translation>Le code de réinitialisation est invalide ou expiré.</translation>
    </message>
    <message>
        <source>The verification code is invalid or expired.</source>
        <translation>Le code de vérification est invalide ou expiré.</translation>
    </message>
    <message>
        <source>The selected game version is not available right now.</source>
        <translation>La version du jeu sélectionnée n’est pas disponible pour le moment.</translation>
    </message>
    <message>
        <source>You do not have enough Halvern Coins for this item.</source>
        <translation>Vous n’avez pas assez de pièces Halvern pour cet objet.</translation>
    </message>
    <message>
        <source>Select a valid character for this purchase.</source>
        <translation>Sélectionnez un personnage valide pour cet achat.</translation>
    </message>
    <message>
        <source>Item delivery is temporarily unavailable. Please try again later.</source>
        <translation>La livraison d’objets est temporairement indisponible. Veuillez réessayer plus tard.</translation>
    </message>
    <message>
        <source>This market item is no longer available.</source>
        <translation>Cet objet du marché n’est plus disponible.</translation>
    </message>
    <message>
        <source>This purchase request has already been used. Please try again.</source>
        <translation>Cette demande d’achat a déjà été utilisée. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>Paid currency checkout is temporarily unavailable.</source>
        <translation>Le paiement de monnaie premium est temporairement indisponible.</translation>
    </message>
    <message>
        <source>This paid currency offer is no longer available.</source>
        <translation>Cette offre de monnaie premium n&apos;est plus disponible.</translation>
    </message>
    <message>
        <source>No launcher release is available for this platform and channel.</source>
        <translation>Aucune version du lanceur n&apos;est disponible pour cette plateforme et ce canal.</translation>
    </message>
    <message>
        <source>The requested news content is no longer available.</source>
        <translation>Le contenu d&apos;actualité demandé n&apos;est plus disponible.</translation>
    </message>
    <message>
        <source>You have already answered this poll.</source>
        <translation>Vous avez déjà répondu à ce sondage.</translation>
    </message>
    <message>
        <source>This poll is closed.</source>
        <translation>Ce sondage est fermé.</translation>
    </message>
    <message>
        <source>This poll is no longer available.</source>
        <translation>Ce sondage n&apos;est plus disponible.</translation>
    </message>
    <message>
        <source>Choose valid answers before submitting.</source>
        <translation>Choisissez des réponses valides avant d&apos;envoyer.</translation>
    </message>
    <message>
        <source>Too many requests. Please wait a moment and try again.</source>
        <translation>Trop de requêtes. Patientez un instant, puis réessayez.</translation>
    </message>
    <message>
        <source>A launcher service is temporarily unavailable.</source>
        <translation>Un service du lanceur est temporairement indisponible.</translation>
    </message>
    <message>
        <source>The request could not be completed. Please try again.</source>
        <translation>La demande n’a pas pu être traitée. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>The launcher service rejected the request. Please check your details and try again.</source>
        <translation>Le service du lanceur a rejeté la requête. Vérifiez vos informations, puis réessayez.</translation>
    </message>
    <message>
        <source>The launcher service could not be reached. Check your connection and try again.</source>
        <translation>Le service du lanceur est injoignable. Vérifiez votre connexion et réessayez.</translation>
    </message>
    <message>
        <source>An unknown error occurred. Please contact us.</source>
        <translation>Une erreur inconnue s’est produite. Veuillez nous contacter.</translation>
    </message>
</context>
<context>
    <name>AuthenticationService</name>
    <message>
        <source>Restoring your session…</source>
        <translation>Restauration de votre session…</translation>
    </message>
    <message>
        <source>Welcome back.</source>
        <translation>Bon retour parmi nous.</translation>
    </message>
    <message>
        <source>Your remembered session expired. Please sign in again.</source>
        <translation>Votre session mémorisée a expiré. Veuillez vous reconnecter.</translation>
    </message>
    <message>
        <source>Signed out.</source>
        <translation>Déconnecté.</translation>
    </message>
    <message>
        <source>Signing in…</source>
        <translation>Connexion…</translation>
    </message>
    <message>
        <source>Checking your password…</source>
        <translation>Vérification de votre mot de passe…</translation>
    </message>
    <message>
        <source>Updating your stored credentials…</source>
        <translation>Mise à jour de vos identifiants enregistrés…</translation>
    </message>
    <message>
        <source>Signed in.</source>
        <translation>Connecté.</translation>
    </message>
    <message>
        <source>Sign in failed.</source>
        <translation>Échec de la connexion.</translation>
    </message>
    <message>
        <source>Password must contain 8 to 20 characters.</source>
        <translation>Le mot de passe doit contenir entre 8 et 20 caractères.</translation>
    </message>
    <message>
        <source>Creating your account…</source>
        <translation>Création de votre compte…</translation>
    </message>
    <message>
        <source>Securing your password…</source>
        <translation>Sécurisation de votre mot de passe…</translation>
    </message>
    <message>
        <source>Account creation failed.</source>
        <translation>Échec de la création du compte.</translation>
    </message>
    <message>
        <source>Enter the verification code sent to %1.</source>
        <translation>Saisissez le code de vérification envoyé à %1.</translation>
    </message>
    <message>
        <source>Code sent. %1</source>
        <translation>Code envoyé. %1</translation>
    </message>
    <message>
        <source>Verifying your email…</source>
        <translation>Vérification de votre adresse e-mail…</translation>
    </message>
    <message>
        <source>Account created. Welcome to Halvern.</source>
        <translation>Compte créé. Bienvenue sur Halvern.</translation>
    </message>
    <message>
        <source>The verification code could not be confirmed.</source>
        <translation>Le code de vérification n&apos;a pas pu être confirmé.</translation>
    </message>
    <message>
        <source>Sending a new code…</source>
        <translation>Envoi d&apos;un nouveau code…</translation>
    </message>
    <message>
        <source>A new verification code was sent to %1.</source>
        <translation>Un nouveau code de vérification a été envoyé à %1.</translation>
    </message>
    <message>
        <source>A new verification code could not be sent.</source>
        <translation>Le nouveau code de vérification n&apos;a pas pu être envoyé.</translation>
    </message>
    <message>
        <source>Requesting a reset code…</source>
        <translation>Demande d&apos;un code de réinitialisation…</translation>
    </message>
    <message>
        <source>If the account exists, a reset code was sent.</source>
        <translation>Si le compte existe, un code de réinitialisation a été envoyé.</translation>
    </message>
    <message>
        <source>The reset request failed.</source>
        <translation>La demande de réinitialisation a échoué.</translation>
    </message>
    <message>
        <source>Changing your password…</source>
        <translation>Modification de votre mot de passe…</translation>
    </message>
    <message>
        <source>Password changed. Sign in with your new password.</source>
        <translation>Mot de passe modifié. Connectez-vous avec votre nouveau mot de passe.</translation>
    </message>
    <message>
        <source>The password could not be changed.</source>
        <translation>Le mot de passe n&apos;a pas pu être modifié.</translation>
    </message>
    <message>
        <source>Loading game accounts…</source>
        <translation>Chargement des comptes de jeu…</translation>
    </message>
    <message>
        <source>Game accounts loaded.</source>
        <translation>Comptes de jeu chargés.</translation>
    </message>
    <message>
        <source>Creating your first game account…</source>
        <translation>Création de votre premier compte de jeu…</translation>
    </message>
    <message>
        <source>Game accounts could not be loaded.</source>
        <translation>Les comptes de jeu n&apos;ont pas pu être chargés.</translation>
    </message>
    <message>
        <source>Creating game account…</source>
        <translation>Création du compte de jeu…</translation>
    </message>
    <message>
        <source>Game account created.</source>
        <translation>Compte de jeu créé.</translation>
    </message>
    <message>
        <source>The game account could not be created.</source>
        <translation>Le compte de jeu n&apos;a pas pu être créé.</translation>
    </message>
    <message>
        <source>Preparing the game…</source>
        <translation>Préparation du jeu…</translation>
    </message>
    <message>
        <source>Select a Halvern game account before playing.</source>
        <translation>Sélectionnez un compte de jeu Halvern avant de jouer.</translation>
    </message>
    <message>
        <source>The game is ready to start.</source>
        <translation>Le jeu est prêt à démarrer.</translation>
    </message>
    <message>
        <source>The game could not be prepared for launch. Please try again.</source>
        <translation>Le jeu n’a pas pu être préparé. Veuillez réessayer.</translation>
    </message>
</context>
</TS>

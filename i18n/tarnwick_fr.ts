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
        <translation>Choisissez un dossier d'installation existant.</translation>
    </message>
    <message>
        <source>Language must be English or French.</source>
        <translation>La langue doit être l'anglais ou le français.</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Halvern Launcher</source>
        <translation>Lanceur Halvern</translation>
    </message>
    <message>
        <source>Support for the current client is planned for a later release.</source>
        <translation>La prise en charge du client actuel est prévue pour une prochaine version.</translation>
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
        <translation>L'enveloppe signée est vide ou dépasse la taille autorisée.</translation>
    </message>
    <message>
        <source>Signed envelope is not valid JSON.</source>
        <translation>L'enveloppe signée n'est pas un JSON valide.</translation>
    </message>
    <message>
        <source>Signed envelope algorithm or version is not supported.</source>
        <translation>L'algorithme ou la version de l'enveloppe signée n'est pas pris en charge.</translation>
    </message>
    <message>
        <source>Signed envelope key ID is invalid.</source>
        <translation>L'identifiant de clé de l'enveloppe signée est invalide.</translation>
    </message>
    <message>
        <source>Signed envelope uses an unknown key: %1</source>
        <translation>L'enveloppe signée utilise une clé inconnue : %1</translation>
    </message>
    <message>
        <source>Signed envelope payload or signature is malformed.</source>
        <translation>Le contenu ou la signature de l'enveloppe signée est mal formé.</translation>
    </message>
    <message>
        <source>Signed envelope signature is invalid.</source>
        <translation>La signature de l'enveloppe signée est invalide.</translation>
    </message>
    <message>
        <source>Trusted key document is not valid JSON.</source>
        <translation>Le document des clés de confiance n'est pas un JSON valide.</translation>
    </message>
    <message>
        <source>Trusted key document schema is not supported.</source>
        <translation>Le schéma du document des clés de confiance n'est pas pris en charge.</translation>
    </message>
    <message>
        <source>Trusted key entry must be an object.</source>
        <translation>L'entrée de clé de confiance doit être un objet.</translation>
    </message>
    <message>
        <source>Trusted key entry is invalid or duplicated.</source>
        <translation>L'entrée de clé de confiance est invalide ou dupliquée.</translation>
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
        <translation>Le téléchargement de l'artefact a été annulé.</translation>
    </message>
    <message>
        <source>Artifact download redirected outside the allowed URL policy.</source>
        <translation>Le téléchargement de l'artefact a été redirigé vers une URL non autorisée.</translation>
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
        <translation>Un compte existe déjà pour ce nom d'utilisateur ou cette adresse e-mail.</translation>
    </message>
    <message>
        <source>Your launcher session is invalid or expired. Please sign in again.</source>
        <translation>Votre session du lanceur est invalide ou expirée. Veuillez vous reconnecter.</translation>
    </message>
    <message>
        <source>The authentication service is temporarily unavailable.</source>
        <translation>Le service d'authentification est temporairement indisponible.</translation>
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
        <translation>Le compte de jeu sélectionné n'existe plus.</translation>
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
        <translation>Saisissez un nom d'utilisateur, une adresse e-mail et un mot de passe valides.</translation>
    </message>
    <message>
        <source>The username or password is incorrect.</source>
        <translation>Le nom d'utilisateur ou le mot de passe est incorrect.</translation>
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
        <translation>Cette offre de monnaie premium n'est plus disponible.</translation>
    </message>
    <message>
        <source>No launcher release is available for this platform and channel.</source>
        <translation>Aucune version du lanceur n'est disponible pour cette plateforme et ce canal.</translation>
    </message>
    <message>
        <source>The requested news content is no longer available.</source>
        <translation>Le contenu d'actualité demandé n'est plus disponible.</translation>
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
        <translation>Ce sondage n'est plus disponible.</translation>
    </message>
    <message>
        <source>Choose valid answers before submitting.</source>
        <translation>Choisissez des réponses valides avant d'envoyer.</translation>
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
        <translation>Le code de vérification n'a pas pu être confirmé.</translation>
    </message>
    <message>
        <source>Sending a new code…</source>
        <translation>Envoi d'un nouveau code…</translation>
    </message>
    <message>
        <source>A new verification code was sent to %1.</source>
        <translation>Un nouveau code de vérification a été envoyé à %1.</translation>
    </message>
    <message>
        <source>A new verification code could not be sent.</source>
        <translation>Le nouveau code de vérification n'a pas pu être envoyé.</translation>
    </message>
    <message>
        <source>Requesting a reset code…</source>
        <translation>Demande d'un code de réinitialisation…</translation>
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
        <translation>Le mot de passe n'a pas pu être modifié.</translation>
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
        <translation>Les comptes de jeu n'ont pas pu être chargés.</translation>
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
        <translation>Le compte de jeu n'a pas pu être créé.</translation>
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
<context>
    <name>RepairService</name>
    <message>
        <source>Signed game manifest payload is not valid JSON.</source>
        <translation>Le contenu du manifeste de jeu signé n'est pas un JSON valide.</translation>
    </message>
    <message>
        <source>Signed game manifest schema is not supported.</source>
        <translation>Le schéma du manifeste de jeu signé n'est pas pris en charge.</translation>
    </message>
    <message>
        <source>Signed game manifest contains invalid metadata.</source>
        <translation>Le manifeste de jeu signé contient des métadonnées invalides.</translation>
    </message>
    <message>
        <source>Manifest file entry must be an object.</source>
        <translation>L'entrée de fichier du manifeste doit être un objet.</translation>
    </message>
    <message>
        <source>Manifest file entry is invalid: %1</source>
        <translation>L'entrée de fichier du manifeste est invalide : %1</translation>
    </message>
    <message>
        <source>Manifest must include its selected client executable and SDK DLL.</source>
        <translation>Le manifeste doit inclure l'exécutable du client sélectionné et la DLL du SDK.</translation>
    </message>
    <message>
        <source>The signed Halvern game manifest must include Embervault32.exe.</source>
        <translation>Le manifeste de jeu Halvern signé doit inclure Embervault32.exe.</translation>
    </message>
    <message>
        <source>Signed launcher component inventory is missing. Reinstall the launcher.</source>
        <translation>L’inventaire signé des composants du lanceur est manquant. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>The launcher component inventory could not be read (system error %1).</source>
        <translation>L’inventaire des composants du lanceur n’a pas pu être lu (erreur système %1).</translation>
    </message>
    <message>
        <source>Signed launcher component inventory could not be verified. Reinstall the launcher.</source>
        <translation>L’inventaire signé des composants du lanceur n’a pas pu être vérifié. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>Signed launcher component inventory is invalid. Reinstall the launcher.</source>
        <translation>L’inventaire signé des composants du lanceur est invalide. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>Signed launcher component inventory is not supported. Reinstall the launcher.</source>
        <translation>L’inventaire signé des composants du lanceur n’est pas pris en charge. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>The launcher bootstrapper information is invalid. Reinstall the launcher.</source>
        <translation>Les informations du programme d’amorçage du lanceur sont invalides. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>The launcher bootstrapper is missing from the signed component inventory. Reinstall the launcher.</source>
        <translation>Le programme d’amorçage du lanceur est absent de l’inventaire signé des composants. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>SHA-256 mismatch (expected %1, found %2)</source>
        <translation>Empreinte SHA-256 différente (attendue : %1, trouvée : %2)</translation>
    </message>
    <message>
        <source>An integrity operation is already running.</source>
        <translation>Une opération d'intégrité est déjà en cours.</translation>
    </message>
    <message>
        <source>The configured installation location is not a directory.</source>
        <translation>L'emplacement d'installation configuré n'est pas un dossier.</translation>
    </message>
    <message>
        <source>An interrupted repair must be completed before this installation can be checked.</source>
        <translation>Une réparation interrompue doit être terminée avant de pouvoir vérifier cette installation.</translation>
    </message>
    <message>
        <source>Checking game information…</source>
        <translation>Vérification des informations du jeu…</translation>
    </message>
    <message>
        <source>Checking the installation…</source>
        <translation>Vérification de l’installation…</translation>
    </message>
    <message>
        <source>Game update available.</source>
        <translation>Une mise à jour du jeu est disponible.</translation>
    </message>
    <message>
        <source>Halvern is ready to install.</source>
        <translation>Halvern est prêt à être installé.</translation>
    </message>
    <message>
        <source>No backend is configured</source>
        <translation>Aucun service du lanceur n'est configuré</translation>
    </message>
    <message>
        <source>Wickrest32.exe failed its signed component check. Reinstall or update the launcher.</source>
        <translation>La vérification signée de Wickrest32.exe a échoué. Réinstallez ou mettez à jour le lanceur.</translation>
    </message>
    <message>
        <source>Game files need repair.</source>
        <translation>Les fichiers du jeu doivent être réparés.</translation>
    </message>
    <message>
        <source>Game is up to date.</source>
        <translation>Le jeu est à jour.</translation>
    </message>
    <message>
        <source>Installation verified.</source>
        <translation>Installation vérifiée.</translation>
    </message>
    <message>
        <source>Repair completed and verified.</source>
        <translation>Réparation terminée et vérifiée.</translation>
    </message>
    <message>
        <source>Repair finished, but %1 file(s) still fail verification: %2.</source>
        <translation>La réparation est terminée, mais %1 fichier(s) échoue(nt) encore à la vérification : %2.</translation>
    </message>
    <message>
        <source>Downloading %1 update file(s)…</source>
        <translation>Téléchargement de %1 fichier(s) de mise à jour…</translation>
    </message>
    <message>
        <source>Downloading %1 repair file(s)…</source>
        <translation>Téléchargement de %1 fichier(s) de réparation…</translation>
    </message>
    <message>
        <source>Could not create the repair staging directory.</source>
        <translation>Impossible de créer le dossier temporaire de réparation.</translation>
    </message>
    <message>
        <source>Could not create staged file: %1</source>
        <translation>Impossible de créer le fichier temporaire : %1</translation>
    </message>
    <message>
        <source>The signed repair download URL is not allowed.</source>
        <translation>L'URL signée de téléchargement de la réparation n'est pas autorisée.</translation>
    </message>
    <message>
        <source>Download exceeded its signed size.</source>
        <translation>Le téléchargement dépasse sa taille signée.</translation>
    </message>
    <message>
        <source>Could not write the staged repair file.</source>
        <translation>Impossible d'écrire le fichier de réparation temporaire.</translation>
    </message>
    <message>
        <source>Downloaded file size does not match its signed manifest.</source>
        <translation>La taille du fichier téléchargé ne correspond pas au manifeste signé.</translation>
    </message>
    <message>
        <source>Downloaded file hash does not match its signed manifest.</source>
        <translation>L'empreinte du fichier téléchargé ne correspond pas au manifeste signé.</translation>
    </message>
    <message>
        <source>Repair download was cancelled.</source>
        <translation>Le téléchargement de la réparation a été annulé.</translation>
    </message>
    <message>
        <source>Repairing</source>
        <translation>Réparation</translation>
    </message>
    <message>
        <source>Updating</source>
        <translation>Mise à jour</translation>
    </message>
    <message>
        <source>Could not create the repair transaction journal.</source>
        <translation>Impossible de créer le journal de transaction de réparation.</translation>
    </message>
    <message>
        <source>Could not commit the repair transaction journal.</source>
        <translation>Impossible de valider le journal de transaction de réparation.</translation>
    </message>
    <message>
        <source>Could not create repair destination directories.</source>
        <translation>Impossible de créer les dossiers de destination de la réparation.</translation>
    </message>
    <message>
        <source>Could not back up file before replacement: %1</source>
        <translation>Impossible de sauvegarder le fichier avant son remplacement : %1</translation>
    </message>
    <message>
        <source>Could not install repaired file: %1</source>
        <translation>Impossible d'installer le fichier réparé : %1</translation>
    </message>
    <message>
        <source>Game file path contains a symbolic link: %1</source>
        <translation>Le chemin d'un fichier du jeu contient un lien symbolique : %1</translation>
    </message>
    <message>
        <source>An interrupted repair journal could not be read safely.</source>
        <translation>Le journal d'une réparation interrompue n'a pas pu être lu en toute sécurité.</translation>
    </message>
    <message>
        <source>An interrupted repair journal is invalid.</source>
        <translation>Le journal d'une réparation interrompue est invalide.</translation>
    </message>
    <message>
        <source>An interrupted repair journal has an unsupported schema.</source>
        <translation>Le schéma du journal d'une réparation interrompue n'est pas pris en charge.</translation>
    </message>
    <message>
        <source>An interrupted repair journal contains an invalid entry.</source>
        <translation>Le journal d'une réparation interrompue contient une entrée invalide.</translation>
    </message>
    <message>
        <source>An interrupted repair journal contains an unsafe path.</source>
        <translation>Le journal d'une réparation interrompue contient un chemin non sécurisé.</translation>
    </message>
    <message>
        <source>Could not remove a partial file from an interrupted repair.</source>
        <translation>Impossible de supprimer un fichier partiel issu d'une réparation interrompue.</translation>
    </message>
    <message>
        <source>Could not remove an interrupted repaired file.</source>
        <translation>Impossible de supprimer un fichier réparé lors d'une opération interrompue.</translation>
    </message>
    <message>
        <source>Could not restore a backup from an interrupted repair.</source>
        <translation>Impossible de restaurer une sauvegarde issue d'une réparation interrompue.</translation>
    </message>
    <message>
        <source>Could not clear the recovered repair journal.</source>
        <translation>Impossible d'effacer le journal de réparation récupéré.</translation>
    </message>
    <message>
        <source>The elevated repair helper rejected the signed game manifest.</source>
        <translation>L’outil de réparation avec élévation a rejeté le manifeste signé du jeu.</translation>
    </message>
    <message>
        <source>The downloaded repair files failed verification.</source>
        <translation>Les fichiers de réparation téléchargés ont échoué à la vérification.</translation>
    </message>
    <message>
        <source>The interrupted repair could not be recovered.</source>
        <translation>La réparation interrompue n’a pas pu être restaurée.</translation>
    </message>
    <message>
        <source>Administrator permission is required to update this installation.</source>
        <translation>Une autorisation administrateur est nécessaire pour mettre à jour cette installation.</translation>
    </message>
    <message>
        <source>The game update could not be installed.</source>
        <translation>La mise à jour du jeu n’a pas pu être installée.</translation>
    </message>
    <message>
        <source>The staged game repair is incomplete.</source>
        <translation>La réparation du jeu préparée est incomplète.</translation>
    </message>
    <message>
        <source>Could not prepare the elevated game repair.</source>
        <translation>Impossible de préparer la réparation du jeu avec élévation de privilèges.</translation>
    </message>
    <message>
        <source>The game repair helper is missing. Reinstall the launcher.</source>
        <translation>L’outil de réparation du jeu est manquant. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>Could not start the game repair helper.</source>
        <translation>Impossible de démarrer l’outil de réparation du jeu.</translation>
    </message>
    <message>
        <source>The installation could not be checked: %1</source>
        <translation>L’installation n’a pas pu être vérifiée : %1</translation>
    </message>
    <message>
        <source>Waiting for administrator permission…</source>
        <translation>En attente de l’autorisation administrateur…</translation>
    </message>
    <message>
        <source>Verifying installed game files…</source>
        <translation>Vérification des fichiers de jeu installés…</translation>
    </message>
</context>
<context>
    <name>GameProcessService</name>
    <message>
        <source>A client launch is already in progress.</source>
        <translation>Un lancement du client est déjà en cours.</translation>
    </message>
    <message>
        <source>The selected client is already running.</source>
        <translation>Le client sélectionné est déjà en cours d'exécution.</translation>
    </message>
    <message>
        <source>The previous client crash report is still being finalized. Please retry shortly.</source>
        <translation>Le rapport d'incident précédent est encore en cours de finalisation. Réessayez dans un instant.</translation>
    </message>
    <message>
        <source>%1 was not found:
%2</source>
        <translation>%1 est introuvable :
%2</translation>
    </message>
    <message>
        <source>Wickrest32.exe</source>
        <translation>Wickrest32.exe</translation>
    </message>
    <message>
        <source>The Halvern client</source>
        <translation>Le client Halvern</translation>
    </message>
    <message>
        <source>Halvern.dll</source>
        <translation>Halvern.dll</translation>
    </message>
    <message>
        <source>Embervault32.exe</source>
        <translation>Embervault32.exe</translation>
    </message>
    <message>
        <source>The secure game login ticket is invalid.</source>
        <translation>Le ticket de connexion sécurisée au jeu est invalide.</translation>
    </message>
    <message>
        <source>The selected client language is invalid.</source>
        <translation>La langue sélectionnée pour le client est invalide.</translation>
    </message>
    <message>
        <source>The secure launcher connection could not be started.</source>
        <translation>La connexion sécurisée au lanceur n’a pas pu être démarrée.</translation>
    </message>
    <message>
        <source>The secure launcher connection is unavailable.</source>
        <translation>La connexion sécurisée au lanceur est indisponible.</translation>
    </message>
    <message>
        <source>Wickrest32.exe could not be started: %1</source>
        <translation>Wickrest32.exe n'a pas pu démarrer : %1</translation>
    </message>
    <message>
        <source>Wickrest32.exe did not finish within the allowed time.</source>
        <translation>Wickrest32.exe ne s'est pas terminé dans le délai imparti.</translation>
    </message>
    <message>
        <source>The client exited immediately after launch.</source>
        <translation>Le client s'est fermé immédiatement après son lancement.</translation>
    </message>
    <message>
        <source>The client started, but the launcher could not monitor it (system error %1).</source>
        <translation>Le client a démarré, mais le lanceur ne peut pas le surveiller (erreur système %1).</translation>
    </message>
    <message>
        <source>The client exited with error code 0x%1 shortly after launch.</source>
        <translation>Le client s’est fermé avec le code d’erreur 0x%1 peu après son démarrage.</translation>
    </message>
</context>
<context>
    <name>BackendMetadataService</name>
    <message>
        <source>Signed launcher configuration is invalid JSON.</source>
        <translation>La configuration signée du lanceur contient un JSON invalide.</translation>
    </message>
    <message>
        <source>Signed launcher configuration schema is unsupported.</source>
        <translation>Le schéma de la configuration signée du lanceur n'est pas pris en charge.</translation>
    </message>
    <message>
        <source>Signed launcher configuration contains no usable game profiles.</source>
        <translation>La configuration signée du lanceur ne contient aucun profil de jeu utilisable.</translation>
    </message>
    <message>
        <source>Signed game profile is invalid.</source>
        <translation>Le profil de jeu signé est invalide.</translation>
    </message>
    <message>
        <source>Signed game profile contains invalid fields.</source>
        <translation>Le profil de jeu signé contient des champs invalides.</translation>
    </message>
    <message>
        <source>Signed launcher release is invalid JSON.</source>
        <translation>La version signée du lanceur contient un JSON invalide.</translation>
    </message>
    <message>
        <source>Signed launcher release contains invalid fields.</source>
        <translation>La version signée du lanceur contient des champs invalides.</translation>
    </message>
</context>
<context>
    <name>LauncherStatusClient</name>
    <message>
        <source>Login</source>
        <translation>Connexion</translation>
    </message>
    <message>
        <source>Server %1</source>
        <translation>Serveur %1</translation>
    </message>
    <message>
        <source>Channel %1 - %2</source>
        <translation>Canal %1 - %2</translation>
    </message>
    <message numerus="yes">
        <source>%n player(s)</source>
        <translation>
            <numerusform>%n joueur</numerusform>
            <numerusform>%n joueurs</numerusform>
        </translation>
    </message>
    <message>
        <source>No channels</source>
        <translation>Aucun canal</translation>
    </message>
    <message>
        <source>No servers</source>
        <translation>Aucun serveur</translation>
    </message>
</context>
<context>
    <name>SystemStatusViewModel</name>
    <message>
        <source>SYSTEMS ONLINE</source>
        <translation>SYSTÈMES EN LIGNE</translation>
    </message>
    <message>
        <source>SYSTEMS OFFLINE</source>
        <translation>SYSTÈMES HORS LIGNE</translation>
    </message>
    <message>
        <source>Login Server offline</source>
        <translation>Serveur de connexion hors ligne</translation>
    </message>
</context>
<context>
    <name>LauncherContentClient</name>
    <message>
        <source>The market is available after signing in.</source>
        <translation>Le marché est disponible après connexion.</translation>
    </message>
    <message>
        <source>Select a game account before choosing a character.</source>
        <translation>Sélectionnez un compte de jeu avant de choisir un personnage.</translation>
    </message>
    <message>
        <source>Choose a character before buying this item.</source>
        <translation>Choisissez un personnage avant d’acheter cet objet.</translation>
    </message>
    <message>
        <source>Polls are available after signing in.</source>
        <translation>Les sondages sont disponibles après connexion.</translation>
    </message>
    <message>
        <source>The poll response could not be prepared.</source>
        <translation>La réponse au sondage n'a pas pu être préparée.</translation>
    </message>
</context>
<context>
    <name>AppController</name>
    <message>
        <source>The launcher encountered an unexpected error. Please try again.</source>
        <translation>Le lanceur a rencontré une erreur inattendue. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>Development mode</source>
        <translation>Mode développement</translation>
    </message>
    <message>
        <source>The launcher needs to be reinstalled.</source>
        <translation>Le lanceur doit être réinstallé.</translation>
    </message>
    <message>
        <source>The current client is not available yet.</source>
        <translation>Le client actuel n'est pas encore disponible.</translation>
    </message>
    <message>
        <source>Checking server availability…</source>
        <translation>Vérification de la disponibilité des serveurs…</translation>
    </message>
    <message>
        <source>Mandatory launcher update %1 is available.</source>
        <translation>La mise à jour obligatoire %1 du lanceur est disponible.</translation>
    </message>
    <message>
        <source>A launcher update is required.</source>
        <translation>Une mise à jour du lanceur est requise.</translation>
    </message>
    <message>
        <source>This game is currently unavailable.</source>
        <translation>Ce jeu est actuellement indisponible.</translation>
    </message>
    <message>
        <source>Halvern could not start, but the installation looks correct. Please try again. If the problem continues, open the launcher logs.</source>
        <translation>Halvern n’a pas pu démarrer, mais l’installation semble correcte. Réessayez. Si le problème persiste, ouvrez les journaux du lanceur.</translation>
    </message>
    <message>
        <source>The game servers are currently unavailable, likely due to maintenance. Please try again shortly.</source>
        <translation>Les serveurs de jeu sont actuellement indisponibles, probablement en raison d’une maintenance. Veuillez réessayer dans quelques instants.</translation>
    </message>
    <message>
        <source>The server status could not be checked. Check your connection and try again.</source>
        <translation>Impossible de vérifier l’état des serveurs. Vérifiez votre connexion et réessayez.</translation>
    </message>
    <message>
        <source>Preparing the game…</source>
        <translation>Préparation du jeu…</translation>
    </message>
    <message>
        <source>Starting Halvern…</source>
        <translation>Démarrage de Halvern…</translation>
    </message>
    <message>
        <source>Halvern is running</source>
        <translation>Halvern est en cours d'exécution</translation>
    </message>
    <message>
        <source>Halvern closed</source>
        <translation>Halvern est fermé</translation>
    </message>
    <message>
        <source>Halvern could not start. Checking the installation…</source>
        <translation>Halvern n’a pas pu démarrer. Vérification de l’installation…</translation>
    </message>
    <message>
        <source>Halvern could not start. Please try again.</source>
        <translation>Halvern n’a pas pu démarrer. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>Game update available</source>
        <translation>Mise à jour du jeu disponible</translation>
    </message>
    <message>
        <source>Ready to play</source>
        <translation>Prêt à jouer</translation>
    </message>
    <message>
        <source>Halvern is ready to install.</source>
        <translation>Halvern est prêt à être installé.</translation>
    </message>
    <message>
        <source>Installation repaired and verified</source>
        <translation>Installation réparée et vérifiée</translation>
    </message>
    <message>
        <source>Game updated</source>
        <translation>Jeu mis à jour</translation>
    </message>
    <message>
        <source>A launcher file is missing or damaged. Reinstall or update the launcher.</source>
        <translation>Un fichier du lanceur est manquant ou endommagé. Réinstallez ou mettez à jour le lanceur.</translation>
    </message>
    <message>
        <source>The game could not be repaired. Please try again.</source>
        <translation>Le jeu n’a pas pu être réparé. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>The game update could not be installed. Please try again.</source>
        <translation>La mise à jour du jeu n’a pas pu être installée. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>Some game files are missing or damaged. Run Repair before playing.</source>
        <translation>Certains fichiers du jeu sont manquants ou endommagés. Lancez la réparation avant de jouer.</translation>
    </message>
    <message>
        <source>The installation could not be checked. Please try again.</source>
        <translation>L’installation n’a pas pu être vérifiée. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>Checking launcher updates…</source>
        <translation>Recherche de mises à jour du lanceur…</translation>
    </message>
    <message>
        <source>The launcher could not verify its configuration. Please try again later.</source>
        <translation>Le lanceur n’a pas pu vérifier sa configuration. Veuillez réessayer plus tard.</translation>
    </message>
    <message>
        <source>Launcher update %1 is available.</source>
        <translation>La mise à jour %1 du lanceur est disponible.</translation>
    </message>
    <message>
        <source>The launcher could not check for updates. Please try again later.</source>
        <translation>Le lanceur n’a pas pu rechercher les mises à jour. Veuillez réessayer plus tard.</translation>
    </message>
    <message>
        <source>Launcher update is being installed…</source>
        <translation>Installation de la mise à jour du lanceur…</translation>
    </message>
    <message>
        <source>The launcher update could not be installed. Please try again.</source>
        <translation>La mise à jour du lanceur n’a pas pu être installée. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>Update channel changed to %1.</source>
        <translation>Canal de mise à jour remplacé par %1.</translation>
    </message>
    <message>
        <source>Installation location saved.</source>
        <translation>Emplacement d'installation enregistré.</translation>
    </message>
    <message>
        <source>Launcher and game language changed to %1.</source>
        <translation>La langue du lanceur et du jeu est maintenant le %1.</translation>
    </message>
    <message>
        <source>French</source>
        <translation>français</translation>
    </message>
    <message>
        <source>English</source>
        <translation>anglais</translation>
    </message>
    <message>
        <source>Support for this game is planned for a later release.</source>
        <translation>La prise en charge de ce jeu est prévue pour une prochaine version.</translation>
    </message>
</context>
<context>
    <name>LauncherUpdateService</name>
    <message>
        <source>A launcher update is already running.</source>
        <translation>Une mise à jour du lanceur est déjà en cours.</translation>
    </message>
    <message>
        <source>The launcher installation directory does not exist.</source>
        <translation>Le dossier d'installation du lanceur n'existe pas.</translation>
    </message>
    <message>
        <source>The signed launcher release is invalid.</source>
        <translation>La version signée du lanceur est invalide.</translation>
    </message>
    <message>
        <source>Could not create the launcher update staging directory.</source>
        <translation>Impossible de créer le dossier temporaire de mise à jour du lanceur.</translation>
    </message>
    <message>
        <source>Could not create the launcher update package file.</source>
        <translation>Impossible de créer le paquet de mise à jour du lanceur.</translation>
    </message>
    <message>
        <source>The launcher update package URL is not allowed.</source>
        <translation>L'URL du paquet de mise à jour du lanceur n'est pas autorisée.</translation>
    </message>
    <message>
        <source>Launcher update exceeded its signed size.</source>
        <translation>La mise à jour du lanceur dépasse sa taille signée.</translation>
    </message>
    <message>
        <source>Could not write the launcher update package.</source>
        <translation>Impossible d'écrire le paquet de mise à jour du lanceur.</translation>
    </message>
    <message>
        <source>Launcher update size does not match its signed metadata.</source>
        <translation>La taille de la mise à jour du lanceur ne correspond pas aux métadonnées signées.</translation>
    </message>
    <message>
        <source>Launcher update hash does not match its signed metadata.</source>
        <translation>L'empreinte de la mise à jour du lanceur ne correspond pas aux métadonnées signées.</translation>
    </message>
    <message>
        <source>Could not extract the launcher update package.</source>
        <translation>Impossible d'extraire le paquet de mise à jour du lanceur.</translation>
    </message>
    <message>
        <source>Launcher update package is missing %1.</source>
        <translation>Le paquet de mise à jour du lanceur ne contient pas %1.</translation>
    </message>
    <message>
        <source>The smaller launcher update is missing its update plan.</source>
        <translation>Le plan de mise à jour est absent de la mise à jour réduite du lanceur.</translation>
    </message>
    <message>
        <source>Could not start the launcher updater.</source>
        <translation>Impossible de démarrer le programme de mise à jour du lanceur.</translation>
    </message>
    <message>
        <source>Launcher update download was cancelled.</source>
        <translation>Le téléchargement de la mise à jour du lanceur a été annulé.</translation>
    </message>
    <message>
        <source>Launcher delta download was cancelled.</source>
        <translation>Le téléchargement de la mise à jour réduite du lanceur a été annulé.</translation>
    </message>
    <message>
        <source>Downloading launcher update %1…</source>
        <translation>Téléchargement de la mise à jour %1 du lanceur…</translation>
    </message>
    <message>
        <source>Downloading smaller launcher update %1…</source>
        <translation>Téléchargement de la mise à jour réduite %1 du lanceur…</translation>
    </message>
    <message>
        <source>Downloading launcher update…</source>
        <translation>Téléchargement de la mise à jour du lanceur…</translation>
    </message>
    <message>
        <source>Checking launcher update package…</source>
        <translation>Vérification du paquet de mise à jour du lanceur…</translation>
    </message>
    <message>
        <source>Checking installed launcher files…</source>
        <translation>Vérification des fichiers installés du lanceur…</translation>
    </message>
    <message>
        <source>Installing launcher update…</source>
        <translation>Installation de la mise à jour du lanceur…</translation>
    </message>
    <message>
        <source>Restarting launcher…</source>
        <translation>Redémarrage du lanceur…</translation>
    </message>
</context>
<context>
    <name>ContentViewModel</name>
    <message>
        <source>Choose valid answers before submitting.</source>
        <translation>Choisissez des réponses valides avant d'envoyer.</translation>
    </message>
    <message>
        <source>Choose one answer before submitting.</source>
        <translation>Choisissez une réponse avant d'envoyer.</translation>
    </message>
    <message>
        <source>Choose %1 answers before submitting.</source>
        <translation>Choisissez %1 réponses avant d'envoyer.</translation>
    </message>
    <message>
        <source>Choose between %1 and %2 answers.</source>
        <translation>Choisissez entre %1 et %2 réponses.</translation>
    </message>
    <message>
        <source>Written feedback must contain at most 2000 characters.</source>
        <translation>Le commentaire écrit ne doit pas dépasser 2 000 caractères.</translation>
    </message>
    <message>
        <source>Sending your feedback...</source>
        <translation>Envoi de votre avis...</translation>
    </message>
    <message>
        <source>Thanks. Your feedback has been sent.</source>
        <translation>Merci. Votre avis a été envoyé.</translation>
    </message>
    <message>
        <source>Purchase accepted. The item will appear now if the character is online, or at the next login.</source>
        <translation>Achat accepté. L’objet apparaîtra immédiatement si le personnage est en ligne, ou lors de sa prochaine connexion.</translation>
    </message>
    <message>
        <source>Payment opened in your browser. The launcher will refresh automatically after checkout.</source>
        <translation>Le paiement s'est ouvert dans votre navigateur. Le launcher s'actualisera automatiquement après le paiement.</translation>
    </message>
    <message>
        <source>The payment page could not be opened.</source>
        <translation>La page de paiement n'a pas pu être ouverte.</translation>
    </message>
    <message>
        <source>Payment cancelled. No Halvern Coins were purchased.</source>
        <translation>Paiement annulé. Aucun Halvern Coin n'a été acheté.</translation>
    </message>
    <message>
        <source>Payment confirmed. Refreshing your Halvern Coin balance…</source>
        <translation>Paiement confirmé. Actualisation de votre solde de Halvern Coins…</translation>
    </message>
    <message>
        <source>Stripe is still processing the payment. Your balance will update after confirmation.</source>
        <translation>Stripe traite encore le paiement. Votre solde sera mis à jour après confirmation.</translation>
    </message>
    <message>
        <source>Payment confirmation is temporarily unavailable. Your balance will still update through Stripe.</source>
        <translation>La confirmation du paiement est temporairement indisponible. Votre solde sera tout de même mis à jour via Stripe.</translation>
    </message>
</context>
<context>
    <name>BundledNewsCatalog</name>
    <message>
        <source>Support for the modern client is planned for a later release.</source>
        <translation>La prise en charge du client moderne est prévue pour une prochaine version.</translation>
    </message>
</context>
<context>
    <name>AuthenticationPage</name>
    <message>
        <source>WELCOME</source>
        <translation>BIENVENUE</translation>
    </message>
    <message>
        <source>WELCOME BACK</source>
        <translation>HEUREUX DE VOUS REVOIR</translation>
    </message>
    <message>
        <source>CREATE ACCOUNT</source>
        <translation>CRÉER UN COMPTE</translation>
    </message>
    <message>
        <source>RESET PASSWORD</source>
        <translation>RÉINITIALISER LE MOT DE PASSE</translation>
    </message>
    <message>
        <source>ENTER RESET CODE</source>
        <translation>SAISIR LE CODE DE RÉINITIALISATION</translation>
    </message>
    <message>
        <source>CHECK YOUR EMAIL</source>
        <translation>CONSULTEZ VOTRE E-MAIL</translation>
    </message>
    <message>
        <source>REDISCOVER A
FORGOTTEN ERA</source>
        <translation>REDÉCOUVREZ UNE
ÈRE OUBLIÉE</translation>
    </message>
    <message>
        <source>Experience the 2006 client as a living, interactive museum, restored for new adventures in a world that continues to evolve.</source>
        <translation>Découvrez le client de 2006 comme un musée vivant et interactif, restauré pour de nouvelles aventures dans un monde en constante évolution.</translation>
    </message>
    <message>
        <source>Sign in to connect with Halvern and get ready to play.</source>
        <translation>Connectez-vous à Halvern et préparez-vous à jouer.</translation>
    </message>
    <message>
        <source>LAUNCHER USERNAME</source>
        <translation>NOM D&apos;UTILISATEUR DU LANCEUR</translation>
    </message>
    <message>
        <source>Adventurer</source>
        <translation>Aventurier</translation>
    </message>
    <message>
        <source>PASSWORD</source>
        <translation>MOT DE PASSE</translation>
    </message>
    <message>
        <source>Your password</source>
        <translation>Votre mot de passe</translation>
    </message>
    <message>
        <source>Remember me</source>
        <translation>Se souvenir de moi</translation>
    </message>
    <message>
        <source>Forgot password?</source>
        <translation>Mot de passe oublié ?</translation>
    </message>
    <message>
        <source>SIGNING IN…</source>
        <translation>CONNEXION…</translation>
    </message>
    <message>
        <source>SIGN IN</source>
        <translation>SE CONNECTER</translation>
    </message>
    <message>
        <source>New to Halvern?</source>
        <translation>Nouveau sur Halvern ?</translation>
    </message>
    <message>
        <source>Finish creating account</source>
        <translation>Terminer la création du compte</translation>
    </message>
    <message>
        <source>Create account</source>
        <translation>CRÉER UN COMPTE</translation>
    </message>
    <message>
        <source>No website needed — begin right here.</source>
        <translation>Aucun site requis — commencez ici.</translation>
    </message>
    <message>
        <source>EMAIL</source>
        <translation>E-MAIL</translation>
    </message>
    <message>
        <source>Email is required.</source>
        <translation>L&apos;adresse e-mail est obligatoire.</translation>
    </message>
    <message>
        <source>Enter a valid email address.</source>
        <translation>Saisissez une adresse e-mail valide.</translation>
    </message>
    <message>
        <source>USERNAME</source>
        <translation>NOM D&apos;UTILISATEUR</translation>
    </message>
    <message>
        <source>8 to 32 characters</source>
        <translation>8 à 32 caractères</translation>
    </message>
    <message>
        <source>Username must contain 8 to 32 characters.</source>
        <translation>Le nom d&apos;utilisateur doit contenir entre 8 et 32 caractères.</translation>
    </message>
    <message>
        <source>Use only letters, numbers, and underscores.</source>
        <translation>Utilisez uniquement des lettres, chiffres et tirets bas.</translation>
    </message>
    <message>
        <source>8 to 20 characters</source>
        <translation>8 à 20 caractères</translation>
    </message>
    <message>
        <source>Password must contain 8 to 20 characters.</source>
        <translation>Le mot de passe doit contenir entre 8 et 20 caractères.</translation>
    </message>
    <message>
        <source>CONFIRM PASSWORD</source>
        <translation>CONFIRMER LE MOT DE PASSE</translation>
    </message>
    <message>
        <source>Repeat your password</source>
        <translation>Répétez votre mot de passe</translation>
    </message>
    <message>
        <source>Please repeat your password.</source>
        <translation>Veuillez répéter votre mot de passe.</translation>
    </message>
    <message>
        <source>Passwords do not match.</source>
        <translation>Les mots de passe ne correspondent pas.</translation>
    </message>
    <message>
        <source>CREATING…</source>
        <translation>CRÉATION…</translation>
    </message>
    <message>
        <source>Back to sign in</source>
        <translation>Retour à la connexion</translation>
    </message>
    <message>
        <source>We will email a one-time code. You can complete the whole reset inside the launcher.</source>
        <translation>Nous enverrons un code à usage unique par e-mail. La réinitialisation s&apos;effectue entièrement dans le lanceur.</translation>
    </message>
    <message>
        <source>ACCOUNT EMAIL</source>
        <translation>E-MAIL DU COMPTE</translation>
    </message>
    <message>
        <source>SENDING…</source>
        <translation>ENVOI…</translation>
    </message>
    <message>
        <source>EMAIL RESET CODE</source>
        <translation>ENVOYER LE CODE PAR E-MAIL</translation>
    </message>
    <message>
        <source>I already have a code</source>
        <translation>J&apos;ai déjà un code</translation>
    </message>
    <message>
        <source>Codes expire after 15 minutes.</source>
        <translation>Les codes expirent après 15 minutes.</translation>
    </message>
    <message>
        <source>RESET CODE</source>
        <translation>CODE DE RÉINITIALISATION</translation>
    </message>
    <message>
        <source>Code from your email</source>
        <translation>Code reçu par e-mail</translation>
    </message>
    <message>
        <source>NEW PASSWORD</source>
        <translation>NOUVEAU MOT DE PASSE</translation>
    </message>
    <message>
        <source>Repeat new password</source>
        <translation>Répétez le nouveau mot de passe</translation>
    </message>
    <message>
        <source>CHANGING…</source>
        <translation>MODIFICATION…</translation>
    </message>
    <message>
        <source>CHANGE PASSWORD</source>
        <translation>CHANGER LE MOT DE PASSE</translation>
    </message>
    <message>
        <source>We sent a verification code to %1. Enter it here to finish creating %2.</source>
        <translation>Nous avons envoyé un code de vérification à %1. Saisissez-le ici pour terminer la création de %2.</translation>
    </message>
    <message>
        <source>VERIFICATION CODE</source>
        <translation>CODE DE VÉRIFICATION</translation>
    </message>
    <message>
        <source>VERIFYING…</source>
        <translation>VÉRIFICATION…</translation>
    </message>
    <message>
        <source>VERIFY &amp; CREATE ACCOUNT</source>
        <translation>VÉRIFIER ET CRÉER LE COMPTE</translation>
    </message>
    <message>
        <source>Resend code</source>
        <translation>Renvoyer le code</translation>
    </message>
    <message>
        <source>Use different details</source>
        <translation>Utiliser d&apos;autres informations</translation>
    </message>
</context>
<context>
    <name>PasswordField</name>
    <message>
        <source>Hide password</source>
        <translation>Masquer le mot de passe</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>Afficher le mot de passe</translation>
    </message>
</context>
<context>
    <name>LauncherErrorPopup</name>
    <message>
        <source>LAUNCHER ERROR</source>
        <translation>ERREUR DU LANCEUR</translation>
    </message>
    <message>
        <source>Launcher error: %1</source>
        <translation>Erreur du lanceur : %1</translation>
    </message>
    <message>
        <source>REINSTALL LAUNCHER</source>
        <translation>RÉINSTALLER LE LANCEUR</translation>
    </message>
    <message>
        <source>Reinstall launcher securely</source>
        <translation>Réinstaller le lanceur de manière sécurisée</translation>
    </message>
    <message>
        <source>CLOSE</source>
        <translation>FERMER</translation>
    </message>
    <message>
        <source>Close launcher error</source>
        <translation>Fermer l’erreur du lanceur</translation>
    </message>
</context>
<context>
    <name>PasswordResetPopup</name>
    <message>
        <source>CHANGE LAUNCHER PASSWORD</source>
        <translation>CHANGER LE MOT DE PASSE DU LANCEUR</translation>
    </message>
    <message>
        <source>The new password will also apply to every Halvern game account.</source>
        <translation>Le nouveau mot de passe s&apos;appliquera aussi à tous les comptes de jeu Halvern.</translation>
    </message>
    <message>
        <source>EMAIL RESET CODE</source>
        <translation>ENVOYER LE CODE PAR E-MAIL</translation>
    </message>
    <message>
        <source>SENDING…</source>
        <translation>ENVOI…</translation>
    </message>
    <message>
        <source>Code from your email</source>
        <translation>Code reçu par e-mail</translation>
    </message>
    <message>
        <source>New password · 8 to 20 characters</source>
        <translation>Nouveau mot de passe · 8 à 20 caractères</translation>
    </message>
    <message>
        <source>Confirm new password</source>
        <translation>Confirmer le nouveau mot de passe</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>ANNULER</translation>
    </message>
    <message>
        <source>CHANGE PASSWORD</source>
        <translation>CHANGER LE MOT DE PASSE</translation>
    </message>
    <message>
        <source>CHANGING…</source>
        <translation>MODIFICATION…</translation>
    </message>
</context>
<context>
    <name>LauncherTitleBar</name>
    <message>
        <source>Change launcher language</source>
        <translation>Changer la langue du lanceur</translation>
    </message>
    <message>
        <source>No notifications</source>
        <translation>Aucune notification</translation>
    </message>
    <message>
        <source>Minimize launcher</source>
        <translation>Réduire le lanceur</translation>
    </message>
    <message>
        <source>Close launcher</source>
        <translation>Fermer le lanceur</translation>
    </message>
    <message>
        <source>Latest news</source>
        <translation>Dernière actualité</translation>
    </message>
    <message>
        <source>Dismiss latest news notification</source>
        <translation>Ignorer la notification de dernière actualité</translation>
    </message>
    <message>
        <source>Community poll</source>
        <translation>Sondage communautaire</translation>
    </message>
    <message>
        <source>Dismiss community poll notification</source>
        <translation>Ignorer la notification de sondage communautaire</translation>
    </message>
    <message>
        <source>Launcher update %1 available</source>
        <translation>Mise à jour %1 du lanceur disponible</translation>
    </message>
    <message>
        <source>Game update %1 available</source>
        <translation>Mise à jour %1 du jeu disponible</translation>
    </message>
    <message numerus="yes">
        <source>%n notification(s)</source>
        <translation>
            <numerusform>%n notification</numerusform>
            <numerusform>%n notifications</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>LauncherRuntime</name>
    <message>
        <source>A launcher error occurred.</source>
        <translation>Une erreur du lanceur s&apos;est produite.</translation>
    </message>
    <message>
        <source>Game files need repair.</source>
        <translation>Les fichiers du jeu doivent être réparés.</translation>
    </message>
</context>
<context>
    <name>AuthenticatedGamePage</name>
    <message>
        <source>SET UP ACCOUNT</source>
        <translation>CONFIGURER LE COMPTE</translation>
    </message>
    <message>
        <source>RUNNING</source>
        <translation>EN COURS</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>INSTALLER</translation>
    </message>
    <message>
        <source>UPDATE</source>
        <translation>METTRE À JOUR</translation>
    </message>
    <message>
        <source>REPAIR</source>
        <translation>RÉPARER</translation>
    </message>
    <message>
        <source>PLAY</source>
        <translation>JOUER</translation>
    </message>
    <message>
        <source>Set up a Halvern game account</source>
        <translation>Configurer un compte de jeu Halvern</translation>
    </message>
    <message>
        <source>Install Halvern</source>
        <translation>Installer Halvern</translation>
    </message>
    <message>
        <source>Update Halvern</source>
        <translation>Mettre à jour Halvern</translation>
    </message>
    <message>
        <source>Repair Halvern</source>
        <translation>Réparer Halvern</translation>
    </message>
    <message>
        <source>Play Halvern</source>
        <translation>Jouer à Halvern</translation>
    </message>
    <message>
        <source>Opens account settings so a game account can be created or selected</source>
        <translation>Ouvre les paramètres du compte pour créer ou sélectionner un compte de jeu</translation>
    </message>
    <message>
        <source>Downloads and installs the complete game</source>
        <translation>Télécharge et installe le jeu complet</translation>
    </message>
    <message>
        <source>Repairs damaged files and installs the latest game update</source>
        <translation>Répare les fichiers endommagés et installe la dernière mise à jour du jeu</translation>
    </message>
    <message>
        <source>Repairs the installed game files</source>
        <translation>Répare les fichiers du jeu installés</translation>
    </message>
    <message>
        <source>Starts the game</source>
        <translation>Démarre le jeu</translation>
    </message>
    <message>
        <source>SETTINGS</source>
        <translation>PARAMÈTRES</translation>
    </message>
    <message>
        <source>Game settings for %1</source>
        <translation>Paramètres du jeu pour %1</translation>
    </message>
    <message>
        <source>MARKET</source>
        <translation>MARCHÉ</translation>
    </message>
    <message>
        <source>Open market</source>
        <translation>Ouvrir le marché</translation>
    </message>
    <message>
        <source>LATEST NEWS</source>
        <translation>DERNIÈRES ACTUALITÉS</translation>
    </message>
    <message>
        <source>Refresh news</source>
        <translation>Actualiser les actualités</translation>
    </message>
    <message>
        <source>UPDATE LAUNCHER NOW</source>
        <translation>METTRE À JOUR LE LANCEUR MAINTENANT</translation>
    </message>
    <message>
        <source>UPDATE LAUNCHER</source>
        <translation>METTRE À JOUR LE LANCEUR</translation>
    </message>
    <message>
        <source>Update launcher to version %1</source>
        <translation>Mettre le lanceur à jour vers la version %1</translation>
    </message>
    <message>
        <source>COMMUNITY POLL  ?</source>
        <translation>SONDAGE COMMUNAUTAIRE  ?</translation>
    </message>
    <message>
        <source>Open community poll</source>
        <translation>Ouvrir le sondage communautaire</translation>
    </message>
</context>
<context>
    <name>AuthenticatedSidebar</name>
    <message>
        <source>GAME LIBRARY</source>
        <translation>BIBLIOTHÈQUE DE JEUX</translation>
    </message>
    <message>
        <source>. Click to select.</source>
        <translation>. Cliquez pour sélectionner.</translation>
    </message>
    <message>
        <source>DEVELOPMENT MODE</source>
        <translation>MODE DÉVELOPPEMENT</translation>
    </message>
    <message>
        <source>ACCOUNT</source>
        <translation>COMPTE</translation>
    </message>
    <message>
        <source>Manage launcher account</source>
        <translation>Gérer le compte du lanceur</translation>
    </message>
    <message>
        <source>JOIN DISCORD</source>
        <translation>REJOINDRE DISCORD</translation>
    </message>
    <message>
        <source>LAUNCHER %1</source>
        <translation>LANCEUR %1</translation>
    </message>
</context>
<context>
    <name>AccountPopup</name>
    <message>
        <source>ACCOUNT</source>
        <translation>COMPTE</translation>
    </message>
    <message>
        <source>Close account</source>
        <translation>Fermer le compte</translation>
    </message>
    <message>
        <source>DEV</source>
        <translation>DEV</translation>
    </message>
    <message>
        <source>NORMAL USER</source>
        <translation>UTILISATEUR STANDARD</translation>
    </message>
    <message>
        <source>HALVERN GAME ACCOUNTS</source>
        <translation>COMPTES DE JEU HALVERN</translation>
    </message>
    <message>
        <source>SELECTED</source>
        <translation>SÉLECTIONNÉ</translation>
    </message>
    <message>
        <source>GAME ACCOUNT</source>
        <translation>COMPTE DE JEU</translation>
    </message>
    <message>
        <source>Loading accounts…</source>
        <translation>Chargement des comptes…</translation>
    </message>
    <message>
        <source>No game accounts found.</source>
        <translation>Aucun compte de jeu trouvé.</translation>
    </message>
    <message>
        <source>ADD GAME ACCOUNT</source>
        <translation>AJOUTER UN COMPTE DE JEU</translation>
    </message>
    <message>
        <source>CHANGE PASSWORD</source>
        <translation>CHANGER LE MOT DE PASSE</translation>
    </message>
    <message>
        <source>SIGN OUT</source>
        <translation>SE DÉCONNECTER</translation>
    </message>
</context>
<context>
    <name>AddGameAccountPopup</name>
    <message>
        <source>ADD GAME ACCOUNT</source>
        <translation>AJOUTER UN COMPTE DE JEU</translation>
    </message>
    <message>
        <source>Halvern signs this account in automatically. Your launcher password remains required for protected account actions.</source>
        <translation>Halvern connecte automatiquement ce compte. Le mot de passe du lanceur reste requis pour les actions protégées.</translation>
    </message>
    <message>
        <source>Username · 8 characters minimum</source>
        <translation>Nom d'utilisateur · 8 caractères minimum</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>ANNULER</translation>
    </message>
    <message>
        <source>CONFIRM</source>
        <translation>CONFIRMER</translation>
    </message>
    <message>
        <source>CREATING…</source>
        <translation>CRÉATION…</translation>
    </message>
</context>
<context>
    <name>GameSettingsPopup</name>
    <message>
        <source>GAME SETTINGS</source>
        <translation>PARAMÈTRES DU JEU</translation>
    </message>
    <message>
        <source>Close settings</source>
        <translation>Fermer les paramètres</translation>
    </message>
    <message>
        <source>Installation and version channel for %1</source>
        <translation>Installation et canal de version pour %1</translation>
    </message>
    <message>
        <source>GAME INSTALLATION</source>
        <translation>INSTALLATION DU JEU</translation>
    </message>
    <message>
        <source>%1 installation directory</source>
        <translation>Dossier d'installation de %1</translation>
    </message>
    <message>
        <source>BROWSE</source>
        <translation>PARCOURIR</translation>
    </message>
    <message>
        <source>Browse installation directory</source>
        <translation>Parcourir le dossier d'installation</translation>
    </message>
    <message>
        <source>VERSION CHANNEL</source>
        <translation>CANAL DE VERSION</translation>
    </message>
    <message>
        <source>Stable</source>
        <translation>Stable</translation>
    </message>
    <message>
        <source>Beta</source>
        <translation>Bêta</translation>
    </message>
    <message>
        <source>OPEN LOGS</source>
        <translation>OUVRIR LES JOURNAUX</translation>
    </message>
    <message>
        <source>Open launcher logs</source>
        <translation>Ouvrir les journaux du lanceur</translation>
    </message>
    <message>
        <source>SAVE</source>
        <translation>ENREGISTRER</translation>
    </message>
    <message>
        <source>Choose the %1 installation directory</source>
        <translation>Choisir le dossier d'installation de %1</translation>
    </message>
</context>
<context>
    <name>NewsCard</name>
    <message>
        <source>Open news article: %1</source>
        <translation>Ouvrir l'article : %1</translation>
    </message>
</context>
<context>
    <name>PollPopup</name>
    <message>
        <source>COMMUNITY POLL</source>
        <translation>SONDAGE COMMUNAUTAIRE</translation>
    </message>
    <message>
        <source>Close poll</source>
        <translation>Fermer le sondage</translation>
    </message>
    <message>
        <source>Choose one answer</source>
        <translation>Choisissez une réponse</translation>
    </message>
    <message>
        <source>Choose %1 answers</source>
        <translation>Choisissez %1 réponses</translation>
    </message>
    <message>
        <source>Choose between %1 and %2 answers</source>
        <translation>Choisissez entre %1 et %2 réponses</translation>
    </message>
    <message>
        <source>Would you like to add anything? (optional)</source>
        <translation>Souhaitez-vous ajouter quelque chose ? (facultatif)</translation>
    </message>
    <message>
        <source>Share a little more context...</source>
        <translation>Ajoutez un peu de contexte...</translation>
    </message>
    <message>
        <source>%1 / 2000</source>
        <translation>%1 / 2 000</translation>
    </message>
    <message>
        <source>Open until %1</source>
        <translation>Ouvert jusqu'au %1</translation>
    </message>
    <message>
        <source>SENDING...</source>
        <translation>ENVOI...</translation>
    </message>
    <message>
        <source>SEND FEEDBACK</source>
        <translation>ENVOYER L'AVIS</translation>
    </message>
</context>
<context>
    <name>MarketPopup</name>
    <message>
        <source>MARKET</source>
        <translation>MARCHÉ</translation>
    </message>
    <message>
        <source>Featured items for your adventure</source>
        <translation>Objets à découvrir pour votre aventure</translation>
    </message>
    <message>
        <source>Close market</source>
        <translation>Fermer le marché</translation>
    </message>
    <message>
        <source>HALVERN COINS</source>
        <translation>PIÈCES HALVERN</translation>
    </message>
    <message>
        <source>BUY COINS</source>
        <translation>ACHETER DES COINS</translation>
    </message>
    <message>
        <source>BUY %1 COINS</source>
        <translation>ACHETER %1 COINS</translation>
    </message>
    <message>
        <source>Buy %1 Halvern Coins</source>
        <translation>Acheter %1 Halvern Coins</translation>
    </message>
    <message>
        <source>Refresh market balance</source>
        <translation>Actualiser le solde du marché</translation>
    </message>
    <message>
        <source>GAME ACCOUNT</source>
        <translation>COMPTE DE JEU</translation>
    </message>
    <message>
        <source>No account selected</source>
        <translation>Aucun compte sélectionné</translation>
    </message>
    <message>
        <source>CHANGE ACCOUNT</source>
        <translation>CHANGER DE COMPTE</translation>
    </message>
    <message>
        <source>DELIVER TO</source>
        <translation>LIVRER À</translation>
    </message>
    <message>
        <source>No character available</source>
        <translation>Aucun personnage disponible</translation>
    </message>
    <message>
        <source>%1  -  class %2  -  Lv. %3</source>
        <translation>%1  -  classe %2  -  Niv. %3</translation>
    </message>
    <message>
        <source>Lv. %1</source>
        <translation>Niv. %1</translation>
    </message>
    <message>
        <source>BUY — %1 COINS</source>
        <translation>ACHETER — %1 PIÈCES</translation>
    </message>
    <message>
        <source>COMING SOON</source>
        <translation>BIENTÔT DISPONIBLE</translation>
    </message>
    <message>
        <source>Market item: %1</source>
        <translation>Objet du marché : %1</translation>
    </message>
    <message>
        <source>Loading market…</source>
        <translation>Chargement du marché…</translation>
    </message>
    <message>
        <source>No market items are available right now.</source>
        <translation>Aucun objet n'est disponible sur le marché pour le moment.</translation>
    </message>
    <message>
        <source>Coins are credited only after the payment provider confirms payment.</source>
        <translation>Les pièces sont créditées uniquement après confirmation du paiement par le prestataire.</translation>
    </message>
    <message>
        <source>Paid currency checkout is not configured yet.</source>
        <translation>Le paiement de monnaie premium n'est pas encore configuré.</translation>
    </message>
    <message>
        <source>CLOSE</source>
        <translation>FERMER</translation>
    </message>
    <message>
        <source>CONFIRM PURCHASE</source>
        <translation>CONFIRMER L'ACHAT</translation>
    </message>
    <message>
        <source>Deliver to %1</source>
        <translation>Livrer à %1</translation>
    </message>
    <message>
        <source>QUANTITY</source>
        <translation>QUANTITÉ</translation>
    </message>
    <message>
        <source>%1 items</source>
        <translation>%1 objets</translation>
    </message>
    <message>
        <source>%1 COINS</source>
        <translation>%1 PIÈCES</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>ANNULER</translation>
    </message>
    <message>
        <source>CONFIRM</source>
        <translation>CONFIRMER</translation>
    </message>
    <message>
        <source>Confirm market purchase</source>
        <translation>Confirmer l'achat sur le marché</translation>
    </message>
</context>
<context>
    <name>NewsArticlePopup</name>
    <message>
        <source>Close news article</source>
        <translation>Fermer l'article</translation>
    </message>
</context>
</TS>

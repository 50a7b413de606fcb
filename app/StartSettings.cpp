/*
 * Gathers the settings into one value that compares with ==, so that values taken at two moments
 * differ when any of these settings changed in between.
 */
#include "app/StartSettings.h"

#include "app/Settings.h"

StartSettings startSettings() {
    using namespace settings;
    StartSettings now;
    for (const TextKey* key :
         {&CONNECT_STRING, &AFTER_LOAD_SQL, &DB_USER, &DB_USER_PASSWORD, &IP_ROUTER,
          &CMD_WAIT_ANSWER, &CLEAR_COMMAND, &STATUS_FILE, &SSH_USER, &SSH_PASSWORD, &SSH_KEY_FILE,
          &SSH_KEY_PASSPHRASE, &SSH_HOST_KEY_FINGERPRINT})
        now.texts.push_back(collectorText(*key));
    now.pollInterval = pollInterval();
    return now;
}

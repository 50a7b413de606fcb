#pragma once
// One loader: a worker thread that takes over the shared spool file and any orphaned journals,
// inserts their rows into OSKA_TRAFFIC and leaves whatever it could not finish on disk for the
// next loader.

#include "loader/LoaderDatabase.h"
#include "loader/LoaderHost.h"
#include "loader/NameResolver.h"
#include "loader/SpoolFiles.h"
#include "platform/WorkerThread.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class CSqlThread : public platform::WorkerThread {
public:
    CSqlThread();
    ~CSqlThread() override;

    // Set by startLoader before the thread is resumed.
    LoaderHost* m_owner = nullptr;
    int m_serial = 0;
    bool m_dnsOnly = false;

    std::deque<std::string> m_lines;
    std::string m_sharedSpoolPath;
    std::string m_loaderSpoolPath;

    bool getLastData(std::string fileName);
    bool theLastResort(std::string fileName);
    void postLog(const std::string& text);
    bool updateSQL();
    bool connectDatabase();
    bool executeSql(std::string statement);

protected:
    bool InitInstance() override;
    int Run() override;
    int ExitInstance() override;
};

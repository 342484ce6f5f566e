#pragma once
#include "core/transfer/tests/peerprocess.h"

#include <QString>

#include <memory>

// The FTP peers of the GUI library tests, all on 127.0.0.1.
namespace FtpPeers {

inline const QString kHost = QStringLiteral("127.0.0.1");
inline const QString kUser = QStringLiteral("browser");
inline const QString kPassword = QStringLiteral("s3cret-Pass");

// The project's pyftpdlib server, rooted in `root`, with the one user the
// tests log on as; its port is 0 when it did not come up.
inline std::unique_ptr<PeerProcess> startServer(const QString &root)
{
    return std::make_unique<PeerProcess>(QStringLiteral(FTP_PEER_DIR),
                                         QStringLiteral("ftpserver.py"),
                                         QStringList{root, kUser, kPassword});
}

} // namespace FtpPeers

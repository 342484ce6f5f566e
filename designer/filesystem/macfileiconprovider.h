#pragma once
#include <QFileIconProvider>

namespace Omvika {

// The icon provider of the designer's directory models: the desktop's icon
// of a file or folder at 16 x 16 pixels; an empty icon for an item that
// does not exist or has none. Each user makes and destroys its own.
class MacFileIconProvider : public QFileIconProvider
{
public:
    static constexpr int kIconSize = 16;
    ~MacFileIconProvider() override;
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override;
};

} // namespace Omvika

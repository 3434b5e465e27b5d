// The connection string as the stored window gives it: parsed, looked up, written back, its
// secrets dropped.
#include "engines/connectionstring.h"
#include "core/exceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        engines::ConnectionString settings = engines::ConnectionString::Parse(text);
        for (const auto &[key, value] : settings.Pairs()) {
            // The last of a repeated key wins.
            if (!settings.Contains(key))
                __builtin_trap();
        }
        (void)settings.Value(u"Provider");
        (void)settings.Value(u"Data Source");
        (void)settings.PersistSecurityInfo();
        // What it writes (the string as it reads once connected) parses back to the same pairs.
        if (engines::ConnectionString::Parse(settings.ToString()).Pairs() != settings.Pairs())
            __builtin_trap();
        settings.DropSecrets();
        if (settings.Contains(u"Password") || settings.Contains(u"Pwd"))
            __builtin_trap();
    } catch (const EDatabaseError &) {
    }
    return 0;
}

// ModuleEnd: kv17-sim playing the module on the host side of one of the
// machine's serial lines (a QEMU socket chardev), with its log read back so
// that the driver can tell the guest what the module received and sent.
#pragma once

#include "Child.h"

#include <memory>
#include <string>
#include <vector>

namespace hwhost {

using Bytes = std::vector<unsigned char>;

class ModuleEnd
{
  public:
    ModuleEnd(std::string name, const std::string &simulator, const std::string &socketPath,
              const std::string &pattern, const std::string &workDir);

    const std::string &name() const { return m_name; }
    bool running();
    bool command(const std::string &line);
    // Forgets the bytes logged so far.
    void mark();
    // Waits until the bytes the module received ("rx") or sent ("tx") since
    // the mark begin with expected; false with what came in got.
    bool expect(const std::string &direction, const Bytes &expected, Clock::time_point deadline,
                Bytes &got);
    void stop(std::chrono::milliseconds grace);

  private:
    void readLog();

    std::string m_name;
    std::string m_logPath;
    std::unique_ptr<Child> m_process;
    long m_logOffset = 0;
    std::string m_partial;
    Bytes m_received;
    Bytes m_sent;
};

} // namespace hwhost

/*
 * Opens a serial device, keeps the termios settings it found, then applies its own and, where
 * asked, the RS-485 mode. A constructor that throws gets no destructor call, so each failure after
 * the open closes the descriptor itself. Once construction succeeds, the destructor puts back what
 * was saved.
 */
#include "line/listen/ListenLine.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: throw std::invalid_argument("no serial rate " + std::to_string(baud) + " to listen at");
  }
}

}  // namespace

ListenLine::ListenLine(const LineSettings& settings) {
  // Looked up before the open, so an unsupported rate throws with no descriptor to release.
  const speed_t speed = SpeedOf(settings.baud);
  const std::string& device = settings.serialDevice;
  fd_ = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw LineSetupError("cannot open " + device + " to listen: " + std::strerror(errno));
  if (tcgetattr(fd_, &found_) != 0) {
    // Copied before close(), which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw LineSetupError(device + " is not a serial line: " + why);
  }
  termios tios{};
  cfmakeraw(&tios);
  // Assigns the whole flag word, so parity, stop bits and the speeds, which Linux also keeps in
  // c_cflag, must follow.
  tios.c_cflag = CS8 | CREAD | CLOCAL;
  // 'E' sets PARENB alone, which means even; 'O' adds PARODD.
  if (settings.parity != 'N') tios.c_cflag |= PARENB;
  if (settings.parity == 'O') tios.c_cflag |= PARODD;
  if (settings.stopBits == 2) tios.c_cflag |= CSTOPB;
  tios.c_cc[VMIN] = 0;
  tios.c_cc[VTIME] = 0;
  cfsetispeed(&tios, speed);
  cfsetospeed(&tios, speed);
  if (tcsetattr(fd_, TCSANOW, &tios) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw LineSetupError("cannot set " + device + " up to listen: " + why);
  }
  if (settings.rs485) {
    bool switched = ioctl(fd_, TIOCGRS485, &foundRs485_) == 0;
    if (switched) {
      // Starting from the driver's current settings keeps its RTS polarity and delays.
      serial_rs485 mode = foundRs485_;
      mode.flags |= SER_RS485_ENABLED;
      switched = ioctl(fd_, TIOCSRS485, &mode) == 0;
    }
    if (!switched) {
      const std::string why = std::strerror(errno);
      // The new termios is already in force here, so it is undone before closing.
      tcsetattr(fd_, TCSANOW, &found_);
      ::close(fd_);
      throw LineSetupError("cannot switch " + device + " to RS-485: " + why);
    }
    rs485_ = true;
  }
}

ListenLine::~ListenLine() {
  if (rs485_) ioctl(fd_, TIOCSRS485, &foundRs485_);
  tcsetattr(fd_, TCSANOW, &found_);
  ::close(fd_);
}

long ListenLine::Read(std::uint8_t* bytes, std::size_t room) {
  for (;;) {
    const ssize_t n = ::read(fd_, bytes, room);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // A serial device that went away reads end of file.
    if (n == 0) errno = ENODEV;
    return -1;
  }
}

// none: a camera that takes every move and reports back the last one.
#include "Backends.h"

namespace xqptz {
namespace {

class NoneCamera final : public Camera {
 public:
  NoneCamera() { m_caps.reportsPosition = true; m_caps.moveMethod = "none"; }
  Status Connect() override { return Status::Ok(); }
  Status MoveAbsolute(const CameraPosition& target) override {
    m_last = target;
    return Status::Ok();
  }
  Status QueryPosition(CameraPosition& out) override {
    out = m_last;
    return Status::Ok();
  }
  const CameraCapabilities& Capabilities() const override { return m_caps; }
  std::string Describe() const override { return "none"; }

 private:
  CameraCapabilities m_caps;
  CameraPosition m_last;
};

}  // namespace

std::unique_ptr<Camera> MakeNoneCamera() { return std::make_unique<NoneCamera>(); }

}  // namespace xqptz

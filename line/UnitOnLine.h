#pragma once

#include <memory>

#include "line/LineTransport.h"

// One unit's side of a line it shares with the other units of a site: its
// requests go out to its own unit address. The units' controllers each hold
// one; the site's scheduler makes sure only one request is on the line at a
// time.
class UnitOnLine : public ModbusTransport {
 public:
  UnitOnLine(std::shared_ptr<LineTransport> line, int unit);

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;
  void Resync() override;
  void CloseIdle() override;

 private:
  std::shared_ptr<LineTransport> line_;
  int unit_;
};

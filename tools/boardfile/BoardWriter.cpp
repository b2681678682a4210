// Writing board files: every field of the board, in the order and with the
// keys the reader takes, numbers in hexadecimal where they are register values.
#include <cstdio>
#include <sstream>

#include "BoardFile.h"

namespace boardfile {
namespace {

std::string Hex(uint64_t v, int digits = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// TOML integers are signed 64-bit: values with bit 63 set go out as strings.
std::string Hex64(uint64_t v) {
  return v >> 63 ? "\"" + Hex(v) + "\"" : Hex(v);
}

// Strings come from parsed boards, so they are valid UTF-8. Everything but
// printable ASCII is written as an escape, since board files are ASCII.
std::string Quoted(const std::string &s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u >= 0x20 && u < 0x7F) {
      if (u == '"' || u == '\\') {
        out += '\\';
      }
      out += static_cast<char>(u);
      ++i;
      continue;
    }
    uint32_t code = u;
    size_t length = 1;
    if (u >= 0xF0) {
      code = u & 0x07;
      length = 4;
    } else if (u >= 0xE0) {
      code = u & 0x0F;
      length = 3;
    } else if (u >= 0xC0) {
      code = u & 0x1F;
      length = 2;
    }
    for (size_t k = 1; k < length && i + k < s.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += length;
    char escape[16];
    if (code > 0xFFFF) {
      std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(code));
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
    }
    out += escape;
  }
  return out + "\"";
}

const char *Bool(bool b) {
  return b ? "true" : "false";
}

void WriteFunction(std::ostream &out, const sim::PciFunction &f, const std::string &table) {
  out << "\n[[" << table << "]]\n"
      << "slot = " << Hex(f.device, 2) << "\nfunction = " << unsigned(f.function)
      << "\nvendor = " << Hex(f.vendorId, 4) << "\ndevice_id = " << Hex(f.deviceId, 4)
      << "\nclass = " << Hex(f.classCode, 4) << "\nheader_type = " << Hex(f.headerType, 2) << "\n";
  for (const sim::PciFunction &child : f.children) {
    WriteFunction(out, child, table + ".device");
  }
}

}  // namespace

std::string WriteBoard(const sim::Board &b) {
  std::ostringstream out;
  out << "# Board file written by siliconinit; see docs/board-format.md.\n"
      << "name = " << Quoted(b.name) << "\nfile_handle = " << Hex(b.fileHandle) << "\n";
  out << "\n[soc]\nrevision_id = " << Hex(b.revisionId, 2)
      << "\npmc_base = " << Hex(b.pmcBaseRegister, 8)
      << "\nacpi_base = " << Hex(b.acpiBaseRegister, 4) << "\n";
  out << "\n[sideband]\n";
  for (const auto &[key, reg] : b.sideband) {
    out << '"' << SidebandKeyText(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key))
        << "\" = ";
    if (reg.script.empty()) {
      out << Hex(reg.value, 8) << "\n";
      continue;
    }
    out << "{ value = " << Hex(reg.value, 8) << ", script = [";
    for (size_t i = 0; i < reg.script.size(); ++i) {
      out << (i ? ", " : "") << Hex(reg.script[i], 8);
    }
    out << "] }\n";
  }
  out << "\n[punit]\nack_after_polls = " << b.punitAckAfterPolls << "\n";
  out << "\n[pmc]\ncommand = " << Hex(b.pmcCommand, 8)
      << "\nbit31_clears_after_reads = " << b.pmcBit31ClearsAfterReads
      << "\nbit15_clears_after_reads = " << b.pmcBit15ClearsAfterReads
      << "\nfunction_disable = " << Hex(b.pmcFunctionDisable, 8) << "\n";
  out << "\n[timer]\nstart = " << Hex(b.pmTimerStart, 6) << "\nstep = " << b.pmTimerStep << "\n";
  out << "\n[pci]\nigd_vendor = " << Hex(b.igdVendorId, 4) << "\nigd_reg50 = " << Hex(b.igdReg50, 4)
      << "\ndev3_vendor = " << Hex(b.dev3VendorId, 4)
      << "\ndev11_vendor = " << Hex(b.dev11VendorId, 4)
      << "\nhost_bridge_10c = " << Hex(b.hostBridge10C, 8) << "\n";
  for (unsigned i = 0; i < 7; ++i) {
    const sim::SerialIoController &c = b.serialIo[i];
    out << "\n[[serial_io]]\nfunction = " << i + 1 << "\npresent = " << Bool(c.present)
        << "\nid_word = " << Hex(c.idWord, 8) << "\ncommand = " << Hex(c.command, 2) << "\n";
  }
  for (unsigned f = 0; f < 4; ++f) {
    const sim::RootPort &port = b.rootPorts[f];
    out << "\n[[root_port]]\nfunction = " << f << "\npresent = " << Bool(port.present)
        << "\ndevice_id = " << Hex(port.deviceId, 4) << "\n";
    for (const sim::PciFunction &child : port.children) {
      WriteFunction(out, child, "root_port.device");
    }
  }
  out << "\n[cpu]\nmsr_610 = " << Hex64(b.msr610) << "\ninterrupts = " << Bool(b.interruptsEnabled)
      << "\n";
  out << "\n[cmos]\n";
  for (const auto &[index, value] : b.cmosBank2) {
    out << '"' << Hex(index, 2) << "\" = " << Hex(value, 2) << "\n";
  }
  out << "\n[config]\n";
  if (!b.platformConfig) {
    out << "absent = true\n";
  } else {
    const sim::PlatformConfigFields &c = *b.platformConfig;
    out << "PreferAddInVga = " << Hex(c.PreferAddInVga, 2)
        << "\nManageIgdVgaDecode = " << Hex(c.ManageIgdVgaDecode, 2)
        << "\nIgdPunitBitOff = " << Hex(c.IgdPunitBitOff, 2)
        << "\nProfileLevel = " << Hex(c.ProfileLevel, 2)
        << "\nPmcCommandByConfig = " << Hex(c.PmcCommandByConfig, 2)
        << "\nPmcCommandSelect = " << Hex(c.PmcCommandSelect, 2)
        << "\nPunitProfile = " << Hex(c.PunitProfile, 2)
        << "\nPunitProfileOff = " << Hex(c.PunitProfileOff, 2)
        << "\nPunitReg07Low = " << Hex(c.PunitReg07Low, 2) << "\n";
  }
  for (const sim::SmramReservation &r : b.smram) {
    out << "\n[[smram]]\n";
    if (r.count) {
      out << "count = " << *r.count << "\n";
    }
    for (const sim::SmramRegion &s : r.regions) {
      out << "[[smram.region]]\nstart = " << Hex64(s.physicalStart)
          << "\ncpu_start = " << Hex64(s.cpuStart) << "\nsize = " << Hex64(s.physicalSize)
          << "\nstate = " << Hex64(s.regionState) << "\n";
    }
  }
  out << "\n[variable]\n";
  if (!b.productVariable) {
    out << "absent = true\n";
  } else {
    out << "bytes = [";
    for (size_t i = 0; i < b.productVariable->size(); ++i) {
      out << (i ? ", " : "") << Hex((*b.productVariable)[i], 2);
    }
    out << "]\n";
  }
  const sim::Faults &f = b.faults;
  out << "\n[faults]\nfail_create_hob = [";
  for (size_t i = 0; i < f.failCreateHob.size(); ++i) {
    out << (i ? ", " : "") << f.failCreateHob[i];
  }
  out << "]\nplatform_config_absent = " << Bool(f.platformConfigAbsent)
      << "\nvariable_ppi_absent = " << Bool(f.variablePpiAbsent)
      << "\nfail_get_variable = " << Bool(f.failGetVariable)
      << "\nfail_install_ppi = " << Bool(f.failInstallPpi)
      << "\nfail_get_hob_list = " << Bool(f.failGetHobList)
      << "\nround_hob_lengths = " << Bool(f.roundHobLengths) << "\n";
  return out.str();
}

}  // namespace boardfile

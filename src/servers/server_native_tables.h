/*
 * Registration templates for the natives that the administration and cron script classes both
 * expose. Each function adds one group to a host's class table, binding members of
 * VX_ENGINE_NATIVES by script name through Shared, so a host that calls the groups in the same
 * order gets the same names in the same places as the other class. The script name need not match
 * the member's name.
 */
#pragma once

#include "bindings/class_binding.h"
#include "bindings/shared_names.h"
#include "core/engine_natives.h"

// The parts of the administration and cron classes' tables that the two
// list alike, in their order: the natives of VX_ENGINE_NATIVES each class
// offers, bound on its base part.
namespace server_natives {

template <class Host>
void AddFormat(ExternClass<Host>* cls) {
  // Format is bound by hand rather than through Shared because the call's extra arguments
  // (ExtraArgs) must reach it along with the text.
  cls->addClassFunction("Format",
                        new ExternClassRest<Host, const char*, const char*>(
                            [](Host* h, ExtraArgs& args, const char* str) { return h->Format(args, str); }, ",..."));
}

// SetConfig, DeleteFromConfig, WaitForReplaceConfig, SaveConfig.
template <class Host>
void AddConfigEdits(ExternClass<Host>* cls) {
  using S = VX_ENGINE_NATIVES;
  Shared<&S::SetConfig>(cls, "SetConfig");
  Shared<&S::DeleteFromConfig>(cls, "DeleteFromConfig");
  Shared<&S::WaitForReplaceConfig>(cls, "WaitForReplaceConfig");
  Shared<&S::SaveConfig>(cls, "SaveConfig");
}

// The 44 base names, the DNS look-ups, SetLevelReBootConfig and
// SetRebootConfig.
template <class Host>
void AddBaseDnsAndReload(ExternClass<Host>* cls) {
  using S = VX_ENGINE_NATIVES;
  // AddSharedNames comes first, so the base names precede the DNS look-ups in the table.
  AddSharedNames(cls);
  Shared<&S::DNSBL_Score>(cls, "DNSBL_Score");
  Shared<&S::DNSBL_Ns>(cls, "DNSBL_Ns");
  Shared<&S::DNS_Reverse>(cls, "DNS_Reverse");
  Shared<&S::DNS_Resolve>(cls, "DNS_Resolve");
  Shared<&S::DNS_MX>(cls, "DNS_MX");
  Shared<&S::DNS_NS>(cls, "DNS_NS");
  Shared<&S::DNS_TXT>(cls, "DNS_TXT");
  Shared<&S::SetLevelReBootConfig>(cls, "SetLevelReBootConfig");
  Shared<&S::SetRebootConfig>(cls, "SetRebootConfig");
}

// InsertDomain to GetDBPhishingDate.
template <class Host>
void AddDomainsStoresCommunityPhishing(ExternClass<Host>* cls) {
  using S = VX_ENGINE_NATIVES;
  Shared<&S::InsertDomain>(cls, "InsertDomain");
  Shared<&S::GetDomain>(cls, "GetDomain");
  Shared<&S::DeleteDomain>(cls, "DeleteDomain");
  // Scripts call this GetDBRamDomains; the member has no final "s", nor do SaveDomain and
  // LoadDomainConfig below.
  Shared<&S::GetDBRamDomain>(cls, "GetDBRamDomains");
  Shared<&S::SaveDomain>(cls, "SaveDomains");
  Shared<&S::LoadDomainConfig>(cls, "LoadDomainsConfig");
  Shared<&S::AddVarToDomainTemplate>(cls, "AddVarToDomainTemplate");
  Shared<&S::DeleteVarFromDomainTemplate>(cls, "DeleteVarFromDomainTemplate");
  Shared<&S::GetDBRamSpamTrap>(cls, "GetDBRamSpamTrap");
  Shared<&S::GetDBRamIpInferno>(cls, "GetDBRamIpInferno");
  Shared<&S::GetDBRamHelo>(cls, "GetDBRamHelo");
  Shared<&S::GetRulesDB>(cls, "GetRulesDB");
  // Bound as "SetHeloRefresh", without the member's "Thread".
  Shared<&S::SetHeloRefreshThread>(cls, "SetHeloRefresh");
  Shared<&S::GetDBBayes>(cls, "GetDBBayes");
  // The trailing text holds four values, one for each parameter after the array.
  Shared<&S::ViewGreyListDB>(cls, "ViewGreyListDB", ",100,0,0,0");
  Shared<&S::ViewALWLDB>(cls, "ViewALWLDB", ",100,0,0,0");
  Shared<&S::AddALWL>(cls, "AddALWL");
  Shared<&S::IsALWL>(cls, "IsALWL");
  Shared<&S::LoadALWL>(cls, "LoadALWL");
  Shared<&S::VCTest>(cls, "VCTest");
  Shared<&S::VCRefreshServer>(cls, "VCRefreshServer");
  Shared<&S::VCGetServer>(cls, "VCGetServer");
  Shared<&S::ViewPhishingDB>(cls, "ViewPhishingDB");
  Shared<&S::AddDomainPhishing>(cls, "AddDomainPhishing");
  Shared<&S::UpDateDomainPhishing>(cls, "UpDateDomainPhishing");
  Shared<&S::DeleteDomainPhishing>(cls, "DeleteDomainPhishing");
  Shared<&S::UpDateDBPhishingFromWWW>(cls, "UpDateDBPhishingFromWWW");
  Shared<&S::LoadDBPhishing>(cls, "LoadDBPhishing");
  Shared<&S::GetDBPhishingDate>(cls, "GetDBPhishingDate");
}

}  // namespace server_natives

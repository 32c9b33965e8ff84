#include "update/PasswordStore.h"

#include "core/Waiter.h"

#include <QSettings>
#include <memory>
#include <qt6keychain/keychain.h>
#include <type_traits>

namespace {
const QString kNoKeyring =
    QStringLiteral("No keyring is available (%1): the password is kept for this session only.");
const QString kNoKeyringToRead =
    QStringLiteral("No keyring is available (%1): the update server's password cannot be read.");

// Owns a keychain job. One that has not finished when its owner gives up
// deletes itself when it does, so no answer arrives at a job that is gone.
// Move-only: one owner, one delete. The finished flag is shared with the
// job's connection, so a moved handle still sees the job end.
template <class J> class JobHandle
{
public:
  explicit JobHandle(const QString& service)
      : m_job(std::make_unique<J>(service)), m_done(std::make_shared<bool>(false))
  {
    m_job->setAutoDelete(false);
  }
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;
  JobHandle(JobHandle&&) noexcept = default;
  // Assigning over a running job would have to give it away as the
  // destructor does; nothing needs it.
  JobHandle& operator=(JobHandle&&) = delete;
  ~JobHandle()
  {
    if (m_job && !*m_done) {
      QObject::disconnect(m_job.get(), nullptr, nullptr, nullptr);
      m_job->setAutoDelete(true);
      (void)m_job.release(); // it deletes itself when it finishes
    }
  }
  J* operator->() const { return m_job.get(); }
  J& operator*() const { return *m_job; }
  // Runs the job to its end, events running meanwhile.
  bool run(Waiter& waiter, int timeoutMs)
  {
    QObject::connect(m_job.get(), &QKeychain::Job::finished,
                     [done = m_done](QKeychain::Job*) { *done = true; });
    m_job->setInsecureFallback(false);
    m_job->start();
    return waiter.WaitUntil([done = m_done] { return *done; }, timeoutMs);
  }

private:
  std::unique_ptr<J> m_job;
  std::shared_ptr<bool> m_done;
};
static_assert(!std::is_copy_constructible_v<JobHandle<QKeychain::ReadPasswordJob>> &&
                  !std::is_copy_assignable_v<JobHandle<QKeychain::ReadPasswordJob>> &&
                  std::is_nothrow_move_constructible_v<JobHandle<QKeychain::ReadPasswordJob>>,
              "a job has one owner");

QString reason(const QKeychain::Job& job)
{
  return job.errorString().isEmpty() ? QStringLiteral("error %1").arg(int(job.error())) : job.errorString();
}
} // namespace

PasswordStore::PasswordStore(Waiter& waiter, const QString& service, const QString& key)
    : m_waiter(waiter), m_service(service), m_key(key)
{
}

PasswordStore::Result PasswordStore::Read()
{
  Result r;
  JobHandle<QKeychain::ReadPasswordJob> job(m_service);
  job->setKey(m_key);
  if (!job.run(m_waiter, m_timeoutMs)) {
    r.message = kNoKeyringToRead.arg("no answer");
    return r;
  }
  if (job->error() == QKeychain::NoError) {
    r.ok = true;
    r.password = job->textData();
  } else if (job->error() == QKeychain::EntryNotFound) {
    r.ok = true;
  } else {
    r.message = kNoKeyringToRead.arg(reason(*job));
  }
  return r;
}

PasswordStore::Result PasswordStore::Write(const QString& password)
{
  Result r;
  r.password = password;
  JobHandle<QKeychain::WritePasswordJob> job(m_service);
  job->setKey(m_key);
  job->setTextData(password);
  if (!job.run(m_waiter, m_timeoutMs))
    r.message = kNoKeyring.arg("no answer");
  else if (job->error() != QKeychain::NoError)
    r.message = kNoKeyring.arg(reason(*job));
  else
    r.ok = true;
  return r;
}

PasswordStore::Result PasswordStore::Remove()
{
  Result r;
  JobHandle<QKeychain::DeletePasswordJob> job(m_service);
  job->setKey(m_key);
  if (!job.run(m_waiter, m_timeoutMs))
    r.message = QStringLiteral("No keyring is available (no answer).");
  else if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
    r.message = QStringLiteral("No keyring is available (%1).").arg(reason(*job));
  else
    r.ok = true;
  return r;
}

PasswordStore::Result PasswordStore::Load(QSettings& settings, const QString& plainValueName)
{
  const QVariant plain = settings.value(plainValueName);
  if (!plain.isValid())
    return Read();
  const QString password = plain.toString();
  Result w = Write(password);
  if (!w.ok)
    return w;
  settings.remove(plainValueName);
  settings.sync();
  if (settings.status() != QSettings::NoError || settings.contains(plainValueName))
    w.message = "The password is in the keyring now, but it could not be removed from the settings file " +
                settings.fileName() + ".";
  return w;
}

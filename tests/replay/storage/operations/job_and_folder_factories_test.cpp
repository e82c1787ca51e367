// The cases of the job, image, reference-count and screenshot-folder kinds: each builds its
// operation, ready and not started, over the factory's own dependencies.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "tests/replay/storage/operations/scripted_db_client.h"

namespace qvx::replay::operations_test {
namespace {

// Builds operation factories on top of one another over a single scripted database client, asks
// each for its cases, and compares what the new operations hold with the pointers and values
// passed in. Each result goes through one helper that casts it to the expected concrete type and
// checks that it is ready. Nothing is started, so several collaborators can be null and the
// closures can be empty. The client's call list, checked last, shows that building reached no
// database.
template <class Operation>
std::shared_ptr<Operation> builtAs(const std::shared_ptr<AsyncOperation>& operation) {
  auto typed = std::dynamic_pointer_cast<Operation>(operation);
  EXPECT_TRUE(typed);
  // EXPECT_TRUE records a failure and carries on, so without this guard a wrong type would be
  // dereferenced as null. The null is also returned, so callers assert the result before they use
  // it.
  if (typed) {
    EXPECT_EQ(typed->state(), OperationState::ready);
  }
  return typed;
}

TEST(JobAndFolderFactoriesTest, EachCaseBuildsItsOperationOverTheFactorysDependencies) {
  // Both repositories share this client, so one look at its calls at the end covers them both.
  auto client = std::make_shared<ScriptedDBClient>();
  auto queries = std::make_shared<CoreDataQueryFactory>();
  auto logManager = std::make_shared<LogManager>(nullptr, nullptr);
  auto imagesRepository = std::make_shared<SessionImagesRepository>(client, queries);
  // The order of construction is fixed from here: the image factory goes into the job factory,
  // that one into the image id factory, and that one into the folder factory.
  auto images = std::make_shared<SessionImageOperationFactory>(imagesRepository, logManager);
  auto jobsRepository = std::make_shared<ScreenshotJobsRepository>(client, "DBScreenshotJob", queries);
  auto jobs = std::make_shared<ScreenshotJobOperationFactory>(jobsRepository, images);
  auto imageIds = std::make_shared<ImageIdOperationsFactory>(jobs, nullptr, queries);
  // Only the third argument is real. The purge case hands it on, and it is compared there by
  // pointer.
  auto folder = std::make_shared<LocalStorageOperationFactory>(nullptr, nullptr, imageIds, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr);
  auto session = std::make_shared<Session>(VisitId{"v", 5, -1}, SessionState::recording, 1, 2);
  const std::vector<std::shared_ptr<ScreenshotJob>> list{
      std::make_shared<ScreenshotJob>("s", "v_5", "v", platform::Date(1))};
  auto noJobs = [](const std::vector<std::shared_ptr<ScreenshotJob>>&) {};
  auto noError = [](const ReplayError&) {};
  auto noErrors = [](const std::vector<ReplayError>&) {};
  auto noCounts = [](const ImageIdCounts&) {};

  const auto get = builtAs<GetScreenshotJobsOperation>(
      jobs->makeOperation(ScreenshotJobOperationType::get("s", noJobs, noError)));
  const auto getAll = builtAs<GetScreenshotJobsOperation>(
      jobs->makeOperation(ScreenshotJobOperationType::getAll(noJobs, noError)));
  // ASSERT_TRUE leaves the test at once, which keeps the accessor calls below from running on a
  // null pointer.
  ASSERT_TRUE(get && getAll);
  EXPECT_EQ(get->screenshotId(), "s");
  // Both cases give the same operation type and differ only in the optional identifier: "s" for
  // one job, none for all of them.
  EXPECT_EQ(getAll->screenshotId(), std::nullopt);
  EXPECT_EQ(get->screenshotJobsRepository(), jobsRepository);
  const auto save = builtAs<SaveScreenshotJobsOperation>(
      jobs->makeOperation(ScreenshotJobOperationType::save(list, {}, noError)));
  const auto remove = builtAs<RemoveScreenshotJobsOperation>(
      jobs->makeOperation(ScreenshotJobOperationType::remove(list, {}, noError)));
  ASSERT_TRUE(save && remove);
  EXPECT_EQ(save->repository(), jobsRepository);
  // The vectors compare their shared pointers, so this holds only if the operation keeps the same
  // job objects, not equal copies.
  EXPECT_EQ(remove->jobs(), list);
  const auto store = builtAs<StoreScreenshotJobsOperation>(
      jobs->makeOperation(ScreenshotJobOperationType::store(session, list, [] {})));
  ASSERT_TRUE(store);
  // The factory passes itself to the operation it builds, which then shares ownership of it.
  EXPECT_EQ(store->screenshotJobOperationFactory(), jobs);
  EXPECT_EQ(store->sessionImageOperationsFactory(), images);
  EXPECT_EQ(store->session(), session);
  // The named method and the store case each build their own object, so the two pointers must
  // differ even for equal arguments.
  EXPECT_NE(jobs->storeScreenshotJobs(session, list, [] {}), store);

  auto image = std::make_shared<SessionImage>("s");
  const auto saveImage = builtAs<SaveSessionImageOperation>(
      images->makeOperation(SessionImageOperationType::save(image, {}, noError)));
  ASSERT_TRUE(saveImage);
  EXPECT_EQ(saveImage->sessionImageRepository(), imagesRepository);
  // The log manager was made from two nulls. That is enough here, since only its address is
  // compared.
  EXPECT_EQ(saveImage->logManager(), logManager);
  EXPECT_EQ(saveImage->sessionImage(), image);
  const auto readImages = builtAs<GetSessionImagesOperation>(images->makeOperation(
      SessionImageOperationType::getAll(session->visitId(), [](const auto&) {}, noError)));
  ASSERT_TRUE(readImages);
  EXPECT_EQ(readImages->visitId(), session->visitId());

  const auto counts = builtAs<GetAllStoredImagesIdsOperation>(
      imageIds->makeOperation(ImageIdOperationsType::getAll(noCounts, noErrors)));
  const auto countsOfOne = builtAs<GetAllStoredImagesIdsOperation>(
      imageIds->makeOperation(ImageIdOperationsType::getAllByImageId("s", noCounts, noErrors)));
  ASSERT_TRUE(counts && countsOfOne);
  // The optional identifier again separates the two cases: empty when counting everything, "s"
  // when counting one image.
  EXPECT_EQ(counts->screenshotId(), std::nullopt);
  EXPECT_EQ(countsOfOne->screenshotId(), "s");
  EXPECT_EQ(counts->screenshotJobsFactory(), jobs);
  EXPECT_EQ(counts->dbQueryFactory(), queries);

  const auto write = builtAs<WriteDataOperation>(folder->makeOperation(
      LocalStorageOperationType::write({1, 2, 3}, "id", [](const std::string&) {}, noError)));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->identifier(), "id");
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(write->data(), (platform::Bytes{1, 2, 3}));
  const auto purge = builtAs<PurgeScreenshotsOperation>(
      folder->makeOperation(LocalStorageOperationType::purgeScreenshots([](double) {}, noErrors)));
  ASSERT_TRUE(purge);
  EXPECT_EQ(purge->imageIdOperationsFactory(), imageIds);
  // The size, the dictionary and the error list are results of a run, so before the start they
  // must stand at zero and empty.
  EXPECT_EQ(purge->purgedSize(), 0.0);
  EXPECT_TRUE(purge->md5sDictionary().empty());
  EXPECT_TRUE(purge->errors().empty());
  // The result is dropped on purpose: the type and the ready state are already checked inside the
  // helper.
  builtAs<RemoveAllScreenshotsOperation>(
      folder->makeOperation(LocalStorageOperationType::removeAll([] {}, noErrors)));

  // Building touches nothing.
  EXPECT_TRUE(client->calls().empty());
}

}  // namespace
}  // namespace qvx::replay::operations_test

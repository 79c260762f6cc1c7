include $(sort $(wildcard $(BR2_EXTERNAL_CRC_PATH)/package/*/*.mk))
